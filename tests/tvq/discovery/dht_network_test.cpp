/*
 * Runs two hundred DHT nodes on a simulated lossy network and measures how many find the newest
 * version of a signed record. Each host passes datagrams, ticks and deadlines between the
 * simulator and its own node, and the test reads results from that node's event queue. The fixture
 * grows the network host by host and later swaps some hosts for new ones. Simulated time moves
 * only in the run_for calls, so every lookup must be started before such a call and read after it.
 */
#include <gtest/gtest.h>

#include "support/simulator.hpp"
#include "tvq/discovery/dht.hpp"

namespace tvq {
namespace {

class DhtHost final : public sim::Endpoint {
 public:
  DhtHost(sim::Network& network, RandomSource& random) : dht(random.draw<DhtId>(), random), network_(network) {
    network.attach(*this, network.new_address());
  }
  ~DhtHost() override { network_.detach(*this); }

  void receive(Instant now, const SocketAddress& from, ByteView datagram) override {
    // The node takes a message without its packet header, while the datagram arrives with it.
    dht.handle_message(now, from, datagram.subspan(dht::packet_header.size()));
  }
  std::optional<sim::Outgoing> poll_transmit(Instant) override {
    TVQ_TRY(transmit, dht.poll_transmit());
    return sim::Outgoing{std::move(transmit)};
  }
  Deadline next_deadline(Instant) override { return dht.next_deadline(); }
  void tick(Instant now) override { dht.tick(now); }

  template <class Done>
  Done result(LookupId lookup) {
    // Events popped on the way to the wanted one are dropped, such as the results of earlier join
    // lookups, so results of one host have to be asked for in the order they finish.
    while (const auto event = dht.pop_event()) {
      if (const auto* done = std::get_if<Done>(&*event); done && done->lookup == lookup) return *done;
    }
    ADD_FAILURE() << "the lookup never ended";
    return {};
  }

  Dht dht;

 private:
  sim::Network& network_;
};

class DhtNetwork : public testing::Test {
 protected:
  void join(std::size_t count) {
    for (; count > 0; --count) {
      auto host = std::make_unique<DhtHost>(network, random);
      // The new host is not in the list yet and cannot draw itself. The same seed may be drawn
      // twice, and the very first host has nobody to ping.
      for (int seed = 0; seed < 3 && !hosts.empty(); ++seed) {
        host->dht.ping(network.now(), network.address_of(*hosts[random.below(hosts.size())]));
      }
      // Gives the pings time to be answered, since the lookup for the host's own id can only start
      // from contacts it already has.
      network.run_for(200ms);
      host->dht.start_lookup(network.now(), host->dht.own_id(), LookupMode::FindNode);
      hosts.push_back(std::move(host));
    }
    network.run_for(30s);
  }

  void churn(std::size_t count) {
    // Shuffling first makes the hosts cut from the end a random choice. It also changes which host
    // is at the front, so the next version may be published by another one.
    random.shuffle(hosts);
    hosts.resize(hosts.size() - count);
    join(count);
  }

  // Declared before the hosts so that it is destroyed after them: each host detaches from it in
  // its destructor.
  sim::Network network;
  RandomSource& random = network.new_random();
  std::vector<std::unique_ptr<DhtHost>> hosts;
};

TEST_F(DhtNetwork, TwoHundredNodesFindTheNewestRecordUnderLossAndChurn) {
  network.set_default_link({.delay = 30ms, .loss = 0.05, .duplication = 0.01, .reordering = 0.1});
  join(200);
  const auto key = crypto::SigningKey::from_seed(random.bytes32());

  for (std::uint64_t seq = 1; seq <= 4; ++seq) {
    // One hour is ample: a version takes about 154 s of simulated time, so all four pass in some
    // ten minutes and no copy lapses during the test.
    const auto record = DhtRecord::new_signed(key, {}, seq, unix_seconds(network.now()) + 1h, random.bytes(300));
    // A store that is lost is not repeated, so owners publish again and again.
    for (int round = 0; round < 3; ++round) {
      const LookupId publishing = hosts.front()->dht.publish(network.now(), record);
      network.run_for(30s);
      EXPECT_GE(hosts.front()->result<dht::StoreDone>(publishing).acks, 5U);
    }

    churn(20);
    std::vector<LookupId> lookups;
    for (auto& host : hosts)
      lookups.push_back(host->dht.start_lookup(network.now(), record.key(), LookupMode::FindValue));
    network.run_for(30s);

    std::size_t newest = 0;
    // Lookups and hosts share their index, so the host list must not change between starting the
    // lookups and reading them.
    for (std::size_t i = 0; i < hosts.size(); ++i)
      newest += hosts[i]->result<dht::LookupDone>(lookups[i]).found == record;
    // A lookup stops two replies after its first record, so a few end on an old copy.
    EXPECT_GE(newest, 190U) << "version " << seq;
  }
}

}  // namespace
}  // namespace tvq
