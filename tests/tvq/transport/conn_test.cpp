// One connection against a peer that the test plays frame by frame.
#include <gtest/gtest.h>

#include "support/connections.hpp"

namespace tvq::conn {
namespace {

using test::End;

// A packet from the connection as the peer received it: the path it was sent to and its opened
// contents.
struct Heard {
  PacketPath path;
  Session::Opened opened;

  template <class Frame>
  std::vector<Frame> frames() const {
    std::vector<Frame> found;
    const auto all = ConnFrame::decode_all(opened.plaintext);
    for (const ConnFrame& frame : all.value()) {
      if (const auto* wanted = std::get_if<Frame>(&frame)) found.push_back(*wanted);
    }
    return found;
  }
};

/// The frames borrow from the packets.
template <class Frame>
std::vector<Frame> frames_in(const std::vector<Heard>& packets) {
  std::vector<Frame> found;
  for (const Heard& packet : packets) std::ranges::move(packet.frames<Frame>(), std::back_inserter(found));
  return found;
}

// Holds the connection under test and the peer's session, which seals and opens packets by hand
// with no network between them. Time is the member `now`, which moves only when a test or a helper
// moves it. The connection is built from `random`, `home` and `now`, so they must be declared
// before it.
struct ConnTest : testing::Test {
  /// Returns the packet's number.
  std::uint64_t say(const std::vector<ConnFrame>& frames, const std::optional<PacketPath>& from = {}) {
    WireWriter payload;
    for (const ConnFrame& frame : frames) frame.encode(payload);
    const auto [number, packet] = peer.seal(payload.take());
    // The packet must be accepted. Tests of refused packets call handle_packet themselves.
    EXPECT_TRUE(connection.handle_packet(now, from.value_or(home), packet));
    return number;
  }

  // Acknowledges the connection's packets from `low` to `high`, both included. Such a packet asks
  // for no acknowledgement itself.
  void acknowledge(std::uint64_t high, std::uint64_t low) { say({Ack{.ranges = {{high, low}}}}); }

  /// Lets `time` pass, serving every deadline on the way.
  std::vector<Heard> listen(Micros time = {}) {
    std::vector<Heard> heard;
    for (const Instant end = now + time;;) {
      // Sending comes before the deadline is read, because a packet sent now can change the next
      // deadline.
      while (const auto sent = connection.poll_transmit(now))
        heard.push_back({sent->path, peer.open(sent->packet).value()});
      const Deadline deadline = connection.next_timeout();
      // A deadline that is still due right after on_timeout ran at this same instant would repeat
      // forever, so the loop is broken with an exception.
      if (deadline && *deadline <= now && now == last_wake) throw std::logic_error{"the connection spins"};
      // A deadline exactly at the end is still served, which lets tests check a timer to the
      // microsecond.
      if (!deadline || *deadline > end) {
        now = end;
        return heard;
      }
      // Tests also move the clock directly, so a deadline may lie in the past; time must not run
      // backwards to meet it.
      last_wake = now = std::max(now, *deadline);
      connection.on_timeout(now);
    }
  }

  /// Runs to the next thing that the connection sends.
  std::vector<Heard> await_packets() {
    for (;;) {
      // Goes exactly to the next deadline, and on to the following one if that sent nothing. With
      // no deadline set, value() throws instead of waiting forever.
      auto heard = listen(std::max(connection.next_timeout().value(), now) - now);
      if (!heard.empty()) return heard;
    }
  }

  // The extra Ping makes sure that an acknowledgement is due within 5 ms, even when the packet in
  // question did not earn one. The answer is then whether its ranges include `number`.
  bool is_acknowledged(std::uint64_t number) {
    say({Ping{}});
    const auto ranges = frames_in<Ack>(listen(5ms)).at(0).ranges;
    return std::ranges::any_of(ranges,
                               [&](const AckRange& range) { return range.low <= number && number <= range.high; });
  }

  // Empties the whole event queue and drops events of other types, so a test that needs two types
  // in order must poll for them itself.
  template <class Event>
  std::vector<Event> events() {
    std::vector<Event> found;
    while (const auto event = connection.poll_event()) {
      if (const auto* wanted = std::get_if<Event>(&*event)) found.push_back(*wanted);
    }
    return found;
  }

  // The stream bytes that fill one packet: five times this goes out as exactly five packets.
  static constexpr std::size_t full_chunk = 1156;
  const PacketPath home = PacketPath::direct(test::address("192.0.2.1:1"));
  const PacketPath away = PacketPath::direct(test::address("192.0.2.2:2"));
  test::SeededRandom random;
  Instant now = test::start_time;
  Instant last_wake;
  Session peer = test::session_of(End::Far);
  Connection connection{test::session_of(End::Near), home, now, {}, random};
};

TEST_F(ConnTest, AcknowledgesEverySecondPacketAtOnceAndASingleOneSoon) {
  say({Ping{}});
  EXPECT_TRUE(listen(4999us).empty());
  EXPECT_EQ(listen(1us).size(), 1U);

  say({Ping{}});
  say({Ping{}});
  // The second of two packets releases the acknowledgement without any wait, and packet 0 is still
  // included.
  EXPECT_EQ(frames_in<Ack>(listen()).at(0).ranges, (std::vector<AckRange>{{2, 0}}));

  acknowledge(1, 0);
  EXPECT_TRUE(listen(1s).empty()) << "acknowledgements are not acknowledged";
}

TEST_F(ConnTest, ABadPacketIsOnlyCounted) {
  // Moves the clock away from the start, so that a bad packet counted as received would show in
  // last_receive.
  now += 1s;
  const Bytes good_then_bad = test::unhex("04 09 01 78  08");
  // The datagram in front is valid, but a packet is taken whole or not at all: no event may come
  // of it, and the new path must not be challenged.
  EXPECT_FALSE(connection.handle_packet(now, away, peer.seal(good_then_bad).packet));
  EXPECT_FALSE(connection.handle_packet(now, away, Bytes(100)));

  // Authentic, but with a number that no acknowledgement could hold.
  const std::uint64_t huge = wire::max_varint + 1;
  // The peer's session numbers its packets itself, so this one is sealed by hand. Its content is a
  // plain Ping, which leaves the number as the only thing to refuse.
  const Bytes header = concat(test::unhex("0110 0000000000000002 00"), big_endian(huge));
  const crypto::AeadKey key{Suite::Aes256Gcm, test::filled<Secret<32>>(2)};
  EXPECT_EQ(connection.handle_packet(now, home, concat(header, crypto::aead_seal(key, huge, header, "\x01"))).error(),
            Connection::PacketError{DecodeError::Malformed});

  EXPECT_EQ(connection.stats().bad_packets, 3U);
  EXPECT_EQ(connection.last_receive(), test::start_time);
  EXPECT_FALSE(connection.poll_event());
  EXPECT_TRUE(listen(1s).empty());
}

TEST_F(ConnTest, DatagramsSkipTheWindowButNotTheirLimits) {
  // One byte too many, and the datagram is dropped instead of queued.
  connection.send_datagram(9, Bytes(Connection::max_datagram_size + 1));
  EXPECT_FALSE(connection.has_pending_data());
  // Queues one more than fits. The oldest, on channel 0, gives way, so the first to be sent is
  // channel 1.
  for (std::uint64_t channel = 0; channel <= Connection::max_queued_datagrams; ++channel) {
    connection.send_datagram(channel, Bytes(Connection::max_datagram_size));
  }
  say({Datagram{7, bytes_of("hi")}});

  const auto packets = listen();
  const auto datagrams = frames_in<Datagram>(packets);
  EXPECT_EQ(datagrams.size(), Connection::max_queued_datagrams);
  EXPECT_EQ(datagrams.at(0).channel, 1U);
  for (const Heard& packet : packets) EXPECT_LE(packet.opened.plaintext.size(), Session::max_padded_size);
  EXPECT_EQ(text_of(events<DatagramReceived>().at(0).data), "hi");

  // The peer acknowledged none of them, and still they are not repeated.
  const auto later = listen(1s);
  EXPECT_TRUE(frames_in<Datagram>(later).empty()) << "never sent again";
}

TEST_F(ConnTest, StreamsTakeTurnsAtAPaceWithinTheWindow) {
  for (const StreamId id : {12, 0, 6}) connection.queue_stream_data(id, Bytes(100'000));
  // Pacing lets one packet out at once; the others need time to pass.
  EXPECT_EQ(listen().size(), 1U);

  const auto packets = listen(200ms);
  const auto frames = frames_in<Stream>(packets);
  ASSERT_EQ(frames.size(), 31U);
  // For i = 0, 1, 2 this gives 6, 12, 0: turns go by stream id, not by the order of queueing, and
  // stream 0 had the packet before these.
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].id, (i + 1) % 3 * 6);
}

TEST_F(ConnTest, DeclaresLossByCountThenByTimeAndLearnsFromMistakes) {
  connection.queue_stream_data(0, Bytes(5 * full_chunk));
  ASSERT_EQ(listen(80ms).size(), 5U);

  // Packets 0 to 4 were sent. An acknowledgement that names an unsent packet is ignored as a
  // whole, including the part that would be true.
  acknowledge(5, 0);
  EXPECT_EQ(connection.unacked(0), 5 * full_chunk) << "packet 5 was never sent";
  // Packets 0 and 1 are at least three behind packet 4 and are lost at once. Packet 2 is only two
  // behind, so it is given up by time, between 5 and 10 ms later.
  acknowledge(4, 3);
  EXPECT_EQ(connection.stats().packets_lost, 2U);
  listen(5ms);
  EXPECT_EQ(connection.stats().packets_lost, 2U);
  listen(5ms);
  EXPECT_EQ(connection.stats().packets_lost, 3U);

  // Packet 0 arrived after all, four places late, so the number of places allowed has to grow
  // beyond four.
  acknowledge(0, 0);
  EXPECT_EQ(connection.stats().spurious_losses, 1U);
  // By now the chunks of packets 1 and 2 have been sent again under new numbers, from 5 on.
  // Acknowledging those settles the stream.
  const std::uint64_t last = listen(50ms).back().opened.number;
  acknowledge(last, 5);
  EXPECT_EQ(connection.unacked(0), 0U);
  EXPECT_EQ(connection.bytes_in_flight(), 0U);

  // Being overtaken by four is no longer taken for loss.
  for (int i = 0; i < 5; ++i) connection.send_datagram(0, Bytes(1000));
  listen(70ms);
  // Only the last of five datagrams is acknowledged, which leaves the first of them four behind.
  acknowledge(last + 5, last + 5);
  EXPECT_EQ(connection.stats().packets_lost, 3U);
}

TEST_F(ConnTest, ProbesASilentPeerAtDoublingIntervals) {
  connection.ping();
  listen(80ms);
  // Gives a first round-trip sample of 80 ms and thus a variation of 40 ms. The probe interval is
  // 80 + 4 × 40 + 5 = 245 ms, where the 5 ms are the time a peer may hold an acknowledgement back.
  acknowledge(0, 0);

  connection.queue_stream_data(0, bytes_of("anyone?"));
  await_packets();
  for (const int factor : {1, 2, 4, 8, 16}) {
    const Instant before = now;
    const auto probe = await_packets();
    EXPECT_EQ(now - before, factor * 245ms);
    EXPECT_EQ(text_of(frames_in<Stream>(probe).at(0).data), "anyone?");
  }
  // A probe repeats the data without declaring the earlier packet lost, so silence alone does not
  // count as loss.
  EXPECT_EQ(connection.stats().packets_lost, 0U);
  EXPECT_FALSE(connection.is_stalled(now));
  EXPECT_TRUE(connection.is_stalled(now + 3s));
}

TEST_F(ConnTest, AKeepaliveThatWaitsForTheWindowDoesNotSpin) {
  // With nothing acknowledged, a mebibyte fills the window and the keepalive cannot go out. A
  // deadline left in the past would make listen throw. The 599 s stop just short of the closing
  // for silence.
  connection.queue_stream_data(0, Bytes(1 << 20));
  EXPECT_NO_THROW(listen(599s));
}

TEST_F(ConnTest, PutsStreamsInOrderAndFinishesThemOnce) {
  // The pieces overlap and cover offsets 3 to 6, ending the stream at 7. Nothing is reported while
  // 0 to 2 are missing.
  say({Stream{0, 3, false, bytes_of("de")}, Stream{0, 3, false, bytes_of("def")}, Stream{0, 4, true, bytes_of("efg")}});
  EXPECT_FALSE(connection.poll_event());
  // The first frame closes the gap; the others repeat known bytes and the known end, and must not
  // cause second events.
  say({Stream{0, 0, false, bytes_of("abcd")}, Stream{0, 1, false, bytes_of("bc")}, Stream{0, 7, true, {}}});
  EXPECT_TRUE(std::holds_alternative<StreamData>(connection.poll_event().value()));
  EXPECT_TRUE(std::holds_alternative<StreamFinished>(connection.poll_event().value()));
  EXPECT_FALSE(connection.poll_event());
  EXPECT_EQ(text_of(connection.take_received(0)), "abcdefg");
  EXPECT_TRUE(connection.take_received(0).empty());

  for (StreamId id = 1; id <= RecvStreams::max_streams; ++id) say({Stream{id, 0, false, bytes_of("x")}});
  // The loop goes up to the id max_streams, one too many for a connection on which stream 0 has
  // already been used. Finishing that stream did not make room for another.
  EXPECT_EQ(events<StreamData>().size(), RecvStreams::max_streams - 1);
}

TEST_F(ConnTest, AStreamBeyondTheLastIsNeverAcknowledgedButClosesTheConnection) {
  for (StreamId id = 0; id < RecvStreams::max_streams; ++id) say({Stream{id, 0, false, bytes_of("x")}});
  EXPECT_EQ(frames_in<Ack>(listen(5ms)).size(), 1U);
  EXPECT_EQ(events<Closed>().size(), 0U);

  // The Ping would normally earn an acknowledgement. Withholding it keeps the peer from believing
  // that the stream data was taken.
  say({Ping{}, Stream{RecvStreams::max_streams, 0, false, bytes_of("thrown away")}});
  const auto closes = events<Closed>();
  ASSERT_EQ(closes.size(), 1U);
  // No code, because the connection closed itself and the peer sent nothing of the kind.
  EXPECT_EQ(closes[0].peer_code, std::nullopt);
  EXPECT_EQ(connection.state(), Connection::State::ClosedLocally);
  const auto heard = listen(1s);
  ASSERT_EQ(heard.size(), 1U);
  EXPECT_TRUE(frames_in<Ack>(heard).empty());
  ASSERT_EQ(frames_in<Close>(heard).size(), 1U);
  EXPECT_EQ(frames_in<Close>(heard)[0].code, Connection::broken_rules_code);
}

TEST_F(ConnTest, BytesThatFindNoRoomAreNotAcknowledged) {
  const Bytes data(1400, 7);
  EXPECT_FALSE(is_acknowledged(say({Stream{0, 32 << 20, false, data}}))) << "too far ahead";

  // Even offsets only, so the 4096 single bytes never touch and remain separate segments.
  for (std::uint64_t i = 1; i <= 4096; ++i) say({Stream{1, 2 * i, false, bytes_of("x")}});
  // Offset 2 is already held, so this repetition needs no further segment and is acknowledged even
  // at the limit.
  EXPECT_TRUE(is_acknowledged(say({Stream{1, 2, false, bytes_of("x")}})));
  EXPECT_FALSE(is_acknowledged(say({Stream{1, 9999, false, bytes_of("x")}}))) << "too many segments";

  std::uint64_t offset = 0;
  // Sends whole pieces of 1400 bytes in order, as long as the next one still ends within `size`.
  const auto fill_to = [&](std::uint64_t size) {
    for (; offset + data.size() <= size; offset += data.size()) say({Stream{0, offset, false, data}});
  };
  fill_to(16 << 20);
  // A piece with a gap of one byte before it is refused from 16 MiB of unread data on, while data
  // in order is still taken, as the next fill shows.
  EXPECT_FALSE(is_acknowledged(say({Stream{0, offset + 1, false, data}}))) << "no memory for reordering";
  // The pieces end at 33'555'200, 768 bytes past 32 MiB. The last one began below that mark and
  // was taken; the next would begin above it and is refused.
  fill_to((32 << 20) + 1180);
  EXPECT_FALSE(is_acknowledged(say({Stream{0, offset, false, data}}))) << "nobody reads";

  // Reading makes room, so the very piece refused before is now accepted when it is sent again.
  EXPECT_EQ(connection.take_received(0).size(), offset);
  EXPECT_TRUE(is_acknowledged(say({Stream{0, offset, false, data}})));
  EXPECT_EQ(connection.take_received(0), data);
}

TEST_F(ConnTest, MovesOnlyToAPathThatEchoesItsToken) {
  // Sealed first, so it has the lowest number, but delivered after a newer packet from home.
  const Bytes overtaken = peer.seal({}).packet;
  say({});
  EXPECT_TRUE(connection.handle_packet(now, away, overtaken));
  EXPECT_TRUE(listen().empty()) << "a late packet says nothing about where the peer is";

  say({}, away);
  // A second packet from the same address must not draw a second challenge.
  say({}, away);
  const auto challenges = listen();
  ASSERT_EQ(challenges.size(), 1U);
  EXPECT_EQ(challenges[0].path, away);
  const PathToken token = frames_in<PathChallenge>(challenges).at(0).token;

  // Neither the wrong token on the right path nor the right token on the wrong path may move the
  // connection; the two must come together.
  say({PathResponse{}}, away);
  say({PathResponse{token}}, home);
  EXPECT_EQ(connection.remote(), home);
  say({PathResponse{token}}, away);
  EXPECT_EQ(connection.remote(), away);
  EXPECT_EQ(events<PathChanged>().at(0).path, away);
}

TEST_F(ConnTest, AnswersChallengesSparingly) {
  const auto token = test::filled<PathToken>(5);
  say({PathChallenge{}, PathChallenge{}, PathChallenge{token}});
  const auto responses = frames_in<PathResponse>(listen());
  // Of several challenges in one packet, only the last is answered.
  ASSERT_EQ(responses.size(), 1U);
  EXPECT_EQ(responses[0].token, token);

  for (int i = 0; i < 20; ++i) say({PathChallenge{}});
  // Twenty packets arrive before anything is sent, and only 8 answers are kept for them.
  EXPECT_EQ(frames_in<PathResponse>(listen()).size(), 8U);
}

TEST_F(ConnTest, StopsChallengingADeadAddressUntilItIsHeardFrom) {
  connection.note_remote_address(away);
  std::vector<PathChallenge> challenges;
  while (now < test::start_time + 10s) {
    for (const Heard& packet : listen(10ms)) {
      // Home keeps acknowledging, so the connection stays healthy and only the other address is
      // silent.
      if (packet.path == home) acknowledge(packet.opened.number, packet.opened.number);
      std::ranges::copy(packet.frames<PathChallenge>(), std::back_inserter(challenges));
    }
  }
  ASSERT_EQ(challenges.size(), 8U);

  say({}, away);
  // Hearing from the address starts the challenges again with the same token, so a late answer to
  // an earlier one would still match.
  EXPECT_EQ(frames_in<PathChallenge>(listen()).at(0).token, challenges[0].token);
}

TEST_F(ConnTest, KeepalivesSlowDownWhileNoDataMoves) {
  const auto next_gap = [&] {
    const Instant before = now;
    const std::uint64_t number = await_packets().at(0).opened.number;
    acknowledge(number, number);
    return now - before;
  };
  // The interval doubles from 15 s and stops at 240 s. next_gap acknowledges each keepalive, so no
  // probe gets in between.
  for (const Micros gap : {15s, 30s, 60s, 120s, 240s, 240s}) EXPECT_EQ(next_gap(), gap);

  connection.set_keepalive(40s);
  // An interval that was set explicitly does not double.
  for (const Micros gap : {40s, 40s}) EXPECT_EQ(next_gap(), gap);

  connection.queue_stream_data(0, bytes_of("x"));
  // New data goes out at once, and afterwards the keepalive interval is back at 15 s.
  EXPECT_LT(next_gap(), 1s);
  EXPECT_EQ(next_gap(), 15s);

  now += 12s;
  say({});
  EXPECT_EQ(connection.take_max_silence(), 12s);
  // Reading the longest silence also resets it.
  EXPECT_EQ(connection.take_max_silence(), 0s);
}

TEST_F(ConnTest, ClosesAfterLongSilence) {
  listen(599s);
  EXPECT_TRUE(connection.is_open());
  // Completes 600 s without a packet from the peer, which is where the connection gives up.
  listen(1s);
  EXPECT_EQ(events<Closed>().at(0).peer_code, std::nullopt);
  EXPECT_FALSE(connection.next_timeout());
}

TEST_F(ConnTest, ClosingSendsOnePacketAndNothingMore) {
  connection.queue_stream_data(0, Bytes(5000));
  connection.close(1);
  // The closing packet is still waiting, so a caller that sleeps until the next deadline has to be
  // woken for it.
  EXPECT_TRUE(connection.next_timeout());
  const auto packets = listen(1s);
  // The 5000 queued stream bytes are dropped, not sent before the Close.
  ASSERT_EQ(packets.size(), 1U);
  EXPECT_EQ(frames_in<Close>(packets).at(0).code, 1U);
  EXPECT_FALSE(connection.next_timeout());
  // The caller asked for the closing, so it gets no Closed event, unlike when the connection
  // closes by itself.
  EXPECT_FALSE(connection.poll_event());
}

TEST_F(ConnTest, ThePeerClosesItOnce) {
  say({Ping{}, Close{2}, Close{3}});
  const auto closed = events<Closed>();
  // Only the first Close counts. Nothing is sent afterwards, not even the acknowledgement that the
  // Ping asked for.
  ASSERT_EQ(closed.size(), 1U);
  EXPECT_EQ(closed[0].peer_code, 2U);
  EXPECT_TRUE(listen(1s).empty());
}

}  // namespace
}  // namespace tvq::conn
