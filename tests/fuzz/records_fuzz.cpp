// Links, signed records, GIFs, key lists and search text: what is accepted must read the same once written again.
#include "tvq/content/invite.hpp"
#include "tvq/content/live.hpp"
#include "tvq/content/rich.hpp"
#include "tvq/content/search.hpp"
#include "tvq/groups/channel.hpp"
#include "tvq/groups/community.hpp"
#include "tvq/groups/gossip.hpp"
#include "tvq/groups/policy.hpp"
#include "tvq/groups/voucher.hpp"

using namespace tvq;

namespace {

// A refused input gives an empty result. An accepted one is compared with its own encoding and not
// with the input, so a record may have more than one accepted form, but its written form must be
// stable.
template <class Record>
std::optional<Record> round_trip(ByteView input) {
  TVQ_TRY(record, Record::decode(input));
  const auto again = Record::decode(record.encode());
  if (!again || again->encode() != record.encode()) fatal("record");
  return record;
}

/// A link with the check that the fuzzer could never guess.
std::string link_around(ByteView payload) {
  // The extra zero byte is never encoded. It only lets the last 16-bit window be read without
  // running past the end.
  const Bytes bytes = concat(payload, crypto::blake3<std::array<std::uint8_t, 4>>(payload), Bytes(1));
  std::string link = "tavrin://i/";
  // Each letter takes five bits from a window that starts at the byte holding the first of them.
  // At bit 15 the window is bytes 1 and 2, and a shift by 4 leaves bits 15 to 19.
  for (std::size_t bit = 0; bit < (bytes.size() - 1) * 8; bit += 5) {
    const auto window = load_big_endian<std::uint16_t>(ByteView{bytes}.subspan(bit / 8));
    link += "abcdefghijklmnopqrstuvwxyz234567"[window >> (11 - bit % 8) & 31];
  }
  return link;
}

void read_links(ByteView input) {
  (void)Invite::parse_link(split_group_suffix(text_of(input)).bare);
  const auto invite = Invite::parse_link(link_around(input));
  if (invite && Invite::parse_link(invite->to_link()) != invite) fatal("invite");
  // The check was computed just above, so a checksum error means that writer and parser disagree
  // about it. Other errors are fair refusals.
  if (!invite && invite.error() == InviteError::Checksum) fatal("check");
  (void)LiveInvite::parse(text_of(input));
  (void)LiveInvite::parse("tvlive1:" + hex_encode(input));
}

void read_channel(ByteView input) {
  const auto invite = round_trip<ChannelInvite>(input);
  const auto admins = round_trip<AdminList>(input);
  const auto post = round_trip<ChannelPost>(input);
  // Without a decoded invite the state takes the post's own channel id, so that the post is not
  // turned away merely for belonging to another channel.
  ChannelState state{invite.value_or(ChannelInvite{.id = post ? post->channel : ChannelId{}}), {}, true};
  if (admins) state.apply_admin_list(*admins);
  if (post && state.accept_post(*post, IdentityKey{}, Instant{}).kind == PostVerdict::Kind::New) fatal("forgery");
}

/// Key lists come one text to a line.
void read_key_list(std::string_view text) {
  std::vector<std::string_view> lines;
  // The bound includes the end of the text, so an empty text is one empty line and "a\n" is "a"
  // and an empty line. Clamping the missing newline to the size puts the next start past the end,
  // which stops the loop.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const auto keys = rich::parse_key_list(lines);
  if (keys.size() > 32 || std::set(keys.begin(), keys.end()).size() != keys.size()) fatal("key list");
}

void search_text(std::string_view text) {
  SearchIndex index;
  index.add({}, text);
  // A text must be found by searching for itself, except when it holds no tokens, and then the
  // query must be empty too.
  if (index.query(text, std::nullopt, 1).empty() != SearchIndex::tokenize(text).empty()) fatal("search");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView input{data + 1, size - 1};
  switch (data[0] % 9) {
    case 0:
      read_links(input);
      break;
    case 1:
      read_channel(input);
      break;
    case 2:
      (void)round_trip<Community>(input).value_or(Community{}).verify();
      (void)round_trip<Voucher>(input).value_or(Voucher{}).verify(UnixSeconds{});
      break;
    case 3:
      (void)round_trip<GossipMessage>(input);
      if (const auto record = round_trip<GroupRelayRecord>(input)) (void)record->gossip();
      break;
    case 4:
      (void)round_trip<GroupPolicy>(input);
      break;
    case 5:
      (void)is_exempt_feed_op(concat(R"({"t":"feed","o":)", input));
      break;
    case 6:
      (void)rich::probe_gif(concat("GIF89a", input));
      break;
    case 7:
      read_key_list(text_of(input));
      break;
    default:
      search_text(text_of(input));
  }
  return 0;
}
