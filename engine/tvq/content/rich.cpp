/*
 * Counts poll votes, reads the dimensions and frame count of a GIF, and tidies lists of keys and
 * stage members. The functions share no state. A bad vote or key is passed over on its own,
 * whereas a GIF with an unknown or truncated block yields nothing at all.
 */
#include "tvq/content/rich.hpp"

#include <map>
#include <tuple>

#include "tvq/foundation/wire.hpp"

namespace tvq::rich {
namespace {

constexpr std::size_t max_key_texts = 64;
constexpr std::size_t max_keys = 32;

constexpr std::size_t gif_header_size = 13;
constexpr std::size_t gif_descriptor_size = 9;
constexpr std::uint8_t gif_extension = 0x21;
constexpr std::uint8_t gif_image = 0x2C;
constexpr std::uint8_t gif_trailer = 0x3B;

bool is_valid(const Vote& vote, const Poll& poll) {
  // An empty vote is valid, or it could not withdraw an earlier one. In a single-choice poll the
  // same option may be repeated, since each choice is only compared with the first.
  return std::ranges::all_of(vote.choices, [&](std::uint8_t choice) {
    return choice < poll.option_count && (poll.multiple_choice || choice == vote.choices.front());
  });
}

// The top bit says whether there is a table, the low three bits its size: 0x81 gives 3 << 2, which
// is 12 bytes for four colours.
std::size_t colour_table_size(std::uint8_t packed) { return (packed & 0x80) != 0 ? 3U << ((packed & 7) + 1) : 0; }

// Each piece of data starts with its length, and a length of zero ends the chain. Input that runs
// out before that zero is an error.
Decoded<void> skip_sub_blocks(WireReader& in) {
  for (;;) {
    TVQ_TRY(length, in.u8());
    if (length == 0) return {};
    TVQ_CHECK(in.raw(length));
  }
}

}  // namespace

Tally tally_poll(const Poll& poll, std::span<const Vote> votes, const std::set<IdentityKey>& eligible,
                 std::optional<std::uint64_t> closed_at) {
  std::map<IdentityKey, const Vote*> latest;
  for (const Vote& vote : votes) {
    // The filter runs before votes are compared, so a late or invalid vote cannot displace an
    // earlier good one.
    if (!eligible.contains(vote.voter) || (closed_at && vote.time > *closed_at) || !is_valid(vote, poll)) continue;
    const Vote*& kept = latest[vote.voter];
    // Equal times are settled by id, so the result does not depend on the order of `votes`.
    if (kept == nullptr || std::tie(vote.time, vote.id) > std::tie(kept->time, kept->id)) kept = &vote;
  }

  Tally tally{.closed = closed_at.has_value()};
  tally.voters.resize(poll.option_count);
  for (const auto& [voter, vote] : latest) {
    if (!vote->choices.empty()) ++tally.total;
    for (const std::uint8_t choice : vote->choices) {
      std::vector<IdentityKey>& voters = tally.voters[choice];
      // The map yields one voter after another in key order. A repeated choice therefore finds its
      // voter at the end of the list, and looking there is enough to count nobody twice.
      if (voters.empty() || voters.back() != voter) voters.push_back(voter);
    }
  }
  return tally;
}

std::optional<GifInfo> probe_gif(ByteView file) {
  if (!starts_with(file, "GIF87a") && !starts_with(file, "GIF89a")) return std::nullopt;
  WireReader in{file};
  TVQ_TRY(header, in.raw(gif_header_size));
  GifInfo info{load_little_endian<std::uint16_t>(header.subspan(6)),
               load_little_endian<std::uint16_t>(header.subspan(8))};
  // A file that ends within the global colour table still reports its dimensions, with no frames.
  if (!in.raw(colour_table_size(header[10]))) return info;

  // The end of the input stops the walk just as the trailer does, provided that it falls between
  // two blocks.
  for (auto block = in.u8(); block && *block != gif_trailer; block = in.u8()) {
    if (*block == gif_image) {
      TVQ_TRY(descriptor, in.raw(gif_descriptor_size));
      TVQ_CHECK(in.raw(colour_table_size(descriptor.back())));
      ++info.frames;
    } else if (*block != gif_extension) {
      return std::nullopt;
    }
    TVQ_CHECK(in.u8());  // An image's code size, or an extension's label.
    TVQ_CHECK(skip_sub_blocks(in));
  }
  return info;
}

std::vector<IdentityKey> parse_key_list(std::span<const std::string_view> texts) {
  std::vector<IdentityKey> keys;
  // This limit bounds the parsing even if no text is a key; `max_keys` bounds the result and thus
  // the linear search for duplicates.
  for (const std::string_view text : texts.first(std::min(texts.size(), max_key_texts))) {
    const auto key = IdentityKey::from_hex(text);
    if (key && std::ranges::find(keys, *key) == keys.end()) keys.push_back(*key);
    if (keys.size() == max_keys) break;
  }
  return keys;
}

bool set_list_item(std::vector<std::string>& list, std::string_view item, bool on) {
  if (!on) {
    std::erase(list, item);
  } else if (std::ranges::find(list, item) == list.end()) {
    // Only a new item needs room: adding one that is already listed succeeds on a full list too.
    if (list.size() >= max_stage_size) return false;
    list.emplace_back(item);
  }
  return true;
}

}  // namespace tvq::rich
