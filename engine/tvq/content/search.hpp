#pragma once

#include <map>

#include "tvq/foundation/ids.hpp"

namespace tvq {

/// Finds messages by their words. It lives in memory only and follows each change of a log at the cost of that change.
class SearchIndex {
 public:
  struct Document {
    ConvId conv;
    MessageId id;
    std::uint64_t time_ms = 0;

    friend bool operator==(const Document&, const Document&) = default;
  };

  /// Indexes a message, in place of any earlier text of it.
  void add(const Document& document, std::string_view text);

  void remove(const ConvId& conv, const MessageId& id);
  void remove_conversation(const ConvId& conv);

  /// The messages that hold every word of `text`, the last of which may be a beginning only.
  /// Newest first; those of equal time in the order in which they were added.
  [[nodiscard]] std::vector<Document> query(std::string_view text, const std::optional<ConvId>& conv,
                                            std::size_t limit) const;

  /// Runs of letters and numbers, in lower case, without the accents of Latin-1 and cut to 40 characters.
  [[nodiscard]] static std::vector<std::string> tokenize(std::string_view text);

 private:
  /// A position in `entries_`.
  using Number = std::uint32_t;
  /// Ascending.
  using Postings = std::vector<Number>;

  struct Entry {
    Document document;
    bool live = true;
  };

  [[nodiscard]] Postings with_prefix(std::string_view prefix) const;
  void compact_if_mostly_dead();

  std::vector<Entry> entries_;
  /// Senders choose message ids, so an id means something only within its conversation.
  std::map<std::pair<ConvId, MessageId>, Number> live_numbers_;
  std::map<std::string, Postings, std::less<>> postings_;
};

}  // namespace tvq
