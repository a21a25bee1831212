// Many whole clients on a simulated network for a long time, with everything that goes wrong in the field: routers,
// loss, partitions, crashes, clocks set wrong, groups that change and files that travel. At the end, with the network
// healed and quiet, every message that was accepted has arrived once or was reported failed, every group agrees, and
// nothing grew without bound or spun.
//
// TAVRIN_SOAK_SEED, TAVRIN_SOAK_CLIENTS and TAVRIN_SOAK_HOURS choose the run; a failure names its seed.
// TAVRIN_SOAK_THREADS runs the clients side by side on that many threads: any number gives the same run.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <numeric>
#include <sstream>

#include <gmock/gmock.h>

#include "support/sim_client.hpp"

namespace tvq {
namespace {

using sim::NatKind;
using sim::SimClient;

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

struct Size {
  std::uint64_t seed = setting("TAVRIN_SOAK_SEED", 1);
  std::size_t clients = setting("TAVRIN_SOAK_CLIENTS", 12);
  std::uint64_t hours = setting("TAVRIN_SOAK_HOURS", 12);
  std::size_t threads = setting("TAVRIN_SOAK_THREADS", 1);
};

/// A message that `send_message` took.
struct Accepted {
  std::size_t author;
  ConvId conv;
  MessageId id;
  /// Those who must have it unless it is reported failed.
  std::vector<std::size_t> recipients;
};

struct SharedFile {
  std::size_t holder;
  std::size_t fetcher;
  FileMeta meta;
  std::filesystem::path original;
  std::filesystem::path copy;
};

struct SoakGroup {
  std::size_t creator;
  ConvId id;
  /// Whom the creator has asked in, and has not removed; those removed or gone are never asked again.
  std::set<std::size_t> asked;
  std::set<std::size_t> gone;
  /// Those of the gone who left of their own accord. Leaving tells nobody, so the others still count them in.
  std::set<std::size_t> left;
};

/// The largest figures seen during the run.
struct Maxima {
  std::size_t outbox = 0;
  std::size_t parked = 0;
  std::size_t connections = 0;
  std::size_t responses = 0;
  std::size_t store_keys = 0;
  std::size_t store_bytes = 0;
  std::uint64_t ticks_per_second = 0;
};

class Soak {
 public:
  explicit Soak(const Size& size) : size_(size), net_(size.seed), dice_(net_.new_random()) {
    net_.set_default_link({.delay = 60ms, .loss = 0.02, .duplication = 0.01, .reordering = 0.05});
    net_.run_side_by_side(size.threads);
    for (std::size_t i = 0; i < size.clients; ++i) clients_.emplace_back(net_, backbone_.config(), new_router(i));
    make_contacts();
    for (SimClient& client : clients_) client.clear_events();
    sessions_.resize(clients_.size());
  }

  void run() {
    const Instant end = net_.now() + std::chrono::hours{size_.hours};
    // About four things happen an hour for each client.
    const double mean_gap_s = 3600.0 / (4.0 * static_cast<double>(size_.clients));
    Instant next_sample = net_.now();
    Instant next_progress = net_.now();
    while (net_.now() < end) {
      net_.run_for(std::chrono::duration_cast<Micros>(std::chrono::duration<double>(dice_.exponential(mean_gap_s))));
      wake_the_due();
      act();
      if (net_.now() >= next_sample) {
        sample();
        next_sample = net_.now() + 10min;
        if (std::getenv("TAVRIN_SOAK_STATUS") && net_.now() >= next_progress) {
          progress(net_.now() - (end - std::chrono::hours{size_.hours}));
          next_progress = net_.now() + 1h;
        }
      }
    }
  }

  /// Everybody back, the network whole, and time for the outboxes' slowest retries.
  void settle() {
    net_.heal();
    healed_at_.reset();
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      if (!running(i)) clients_[i].start();
    }
    offline_until_.clear();
    // A client whose clock was far ahead signed records that nobody takes; its user sets the clock right.
    for (SimClient& client : clients_) {
      if (client.now() == net_.now()) continue;
      client.set_wall_clock({});
      client.restart();
    }
    net_.run_for(6h);
    sample();
  }

  void check() const {
    check_messages();
    check_groups();
    check_files();
    // A burst of paced sending takes a few hundred; a loop that serves no deadline would take many thousands.
    EXPECT_LE(maxima_.ticks_per_second, 1000U) << "a client ticks in a busy loop";
  }

  /// How far the run has come, for a long one.
  void progress(Micros ran) const {
    std::cout << "soak at " << std::chrono::duration_cast<std::chrono::minutes>(ran).count() << " min: wall_s="
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began_).count()
              << " accepted=" << accepted_.size() << " groups=" << groups_.size() << " files=" << files_.size()
              << " restarts=" << restarts_ << " clock_jumps=" << clock_jumps_ << " max_outbox=" << maxima_.outbox
              << " max_parked=" << maxima_.parked << " max_store_keys=" << maxima_.store_keys << std::endl;
  }

  void report(std::chrono::steady_clock::duration took) const {
    std::size_t failed = 0;
    // The author gives up after its last attempt, but a copy it left in a mailbox may still be fetched.
    std::size_t failed_yet_arrived = 0;
    std::size_t unread_after_removal = 0;
    for (const Accepted& message : accepted_) {
      unread_after_removal += std::ranges::count_if(message.recipients, [&](std::size_t recipient) {
        return stays(message.conv, recipient) && this->unread_after_removal(message, recipient);
      });
      if (state_of(message) != MessageState::Failed) continue;
      ++failed;
      failed_yet_arrived += std::ranges::all_of(message.recipients, [&](std::size_t recipient) {
        return !stays(message.conv, recipient) || copies(recipient, message.conv, message.id) == 1;
      });
    }
    std::cout << "soak seed=" << size_.seed << " clients=" << size_.clients << " hours=" << size_.hours
              << " took_s=" << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " refused=" << refused_
              << " accepted=" << accepted_.size() << " failed=" << failed
              << " failed_yet_arrived=" << failed_yet_arrived << " unread_after_removal=" << unread_after_removal
              << " groups=" << groups_.size() << " files=" << files_.size() << " restarts=" << restarts_
              << " partitions=" << partitions_ << " clock_jumps=" << clock_jumps_ << " moves=" << moves_
              << " max_outbox=" << maxima_.outbox << " max_parked=" << maxima_.parked
              << " max_connections=" << maxima_.connections << " max_responses=" << maxima_.responses
              << " max_store_keys=" << maxima_.store_keys << " max_store_bytes=" << maxima_.store_bytes
              << " max_ticks_per_second=" << maxima_.ticks_per_second << " sessions_opened=" << sessions_opened()
              << " most_by_one=" << most_sessions_opened() << "\n";
  }

 private:
  [[nodiscard]] std::size_t sessions_opened() const { return std::reduce(sessions_.begin(), sessions_.end()); }

  [[nodiscard]] std::size_t most_sessions_opened() const { return std::ranges::max(sessions_); }

  [[nodiscard]] std::size_t pick(std::size_t n) { return dice_.below(n); }
  [[nodiscard]] bool chance(double p) { return dice_.uniform_f64() < p; }
  [[nodiscard]] bool running(std::size_t i) const { return !offline_until_.contains(i); }

  /// A third have a public address; the others sit behind routers of every kind, which forget a quiet mapping after
  /// two or five minutes.
  sim::Nat* new_router(std::size_t who) {
    const std::size_t kind = pick(6);
    notes_[who] += " router:" + std::to_string(kind);
    if (kind < 2) return nullptr;
    constexpr std::array kinds{NatKind::FullCone, NatKind::Cone, NatKind::SymmetricSequential,
                               NatKind::SymmetricRandom};
    sim::Nat& router = net_.add_nat(kinds.at(kind - 2));
    router.set_timeout(chance(0.5) ? 5min : 2min);
    return &router;
  }

  /// A ring, so that nobody is alone, and a few more at random.
  void make_contacts() {
    std::vector<std::size_t> order(clients_.size());
    std::iota(order.begin(), order.end(), 0);
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[pick(i)]);
    for (std::size_t i = 0; i < order.size(); ++i) befriend(order[i], order[(i + 1) % order.size()]);
    for (std::size_t extra = 0; extra < clients_.size(); ++extra)
      befriend(pick(clients_.size()), pick(clients_.size()));
  }

  void befriend(std::size_t a, std::size_t b) {
    if (a == b || contacts_[a].contains(b)) return;
    sim::befriend(clients_[a], clients_[b]);
    contacts_[a].insert(b);
    contacts_[b].insert(a);
  }

  void wake_the_due() {
    for (auto at = offline_until_.begin(); at != offline_until_.end();) {
      if (at->second > net_.now()) {
        ++at;
        continue;
      }
      clients_[at->first].start();
      at = offline_until_.erase(at);
    }
    if (healed_at_ && *healed_at_ <= net_.now()) {
      net_.heal();
      healed_at_.reset();
    }
  }

  void act() {
    const std::size_t roll = pick(100);
    if (roll < 60) return send_direct();
    if (roll < 75) return send_to_group();
    if (roll < 79) return change_a_group();
    if (roll < 82) return share_a_file();
    if (roll < 88) return restart_one();
    if (roll < 91) return split_the_network();
    if (roll < 95) return jump_a_clock();
    if (roll < 98) return move_one();
    // Quiet.
  }

  std::string next_text() { return "s" + std::to_string(size_.seed) + "-" + std::to_string(++texts_); }

  void take(std::size_t author, const ConvId& conv, const std::optional<MessageId>& id,
            std::vector<std::size_t> recipients) {
    if (!id) {
      ++refused_;
      return;
    }
    accepted_.push_back({author, conv, *id, std::move(recipients)});
  }

  void send_direct() {
    const std::size_t from = pick(clients_.size());
    if (!running(from) || contacts_[from].empty()) return;
    const std::size_t to = *std::next(contacts_[from].begin(), static_cast<long>(pick(contacts_[from].size())));
    const ConvId conv = clients_[from].chat_with(clients_[to]);
    take(from, conv, clients_[from]->send_message(clients_[from].now(), conv, bytes_of(next_text())), {to});
  }

  void send_to_group() {
    if (groups_.empty()) return;
    const SoakGroup& group = groups_[pick(groups_.size())];
    std::vector<std::size_t> members;
    for (const std::size_t member : group.asked) members.push_back(member);
    members.push_back(group.creator);
    const std::size_t from = members[pick(members.size())];
    if (!running(from) || !clients_[from]->groups.is_group(group.id)) return;
    // Those whom the author counts in now, and who stay to the end, must have it.
    std::vector<std::size_t> recipients;
    for (const IdentityKey& key : clients_[from]->groups.member_keys(group.id)) {
      if (const auto member = index_of(key); member && *member != from) recipients.push_back(*member);
    }
    take(from, group.id, clients_[from]->send_message(clients_[from].now(), group.id, bytes_of(next_text())),
         std::move(recipients));
  }

  void change_a_group() {
    const std::size_t creator = pick(clients_.size());
    if (!running(creator) || contacts_[creator].size() < 2) return;
    SoakGroup* group = nullptr;
    for (SoakGroup& candidate : groups_) {
      if (candidate.creator == creator) group = &candidate;
    }
    Client& client = *clients_[creator];
    const Instant now = clients_[creator].now();
    if (!group) {
      const auto id = client.groups.create_group("g" + std::to_string(groups_.size()));
      if (!id) return;
      group = &groups_.emplace_back(SoakGroup{creator, *id, {}, {}, {}});
    }
    std::vector<std::size_t> members(group->asked.begin(), group->asked.end());
    if (!members.empty() && chance(0.3)) {
      const std::size_t member = members[pick(members.size())];
      group->asked.erase(member);
      group->gone.insert(member);
      if (chance(0.5) && running(member)) {
        clients_[member]->groups.leave_group(group->id);
        group->left.insert(member);
      } else {
        (void)client.groups.remove_member(now, group->id, clients_[member].key());
      }
      return;
    }
    // Those asked in join as a person does, by the creator's link for the group.
    const auto link = client.invites.create_invite(now, {InviteTarget::Group, group->id});
    if (!link) return;
    for (const std::size_t contact : contacts_[creator]) {
      if (group->asked.contains(contact) || group->gone.contains(contact) || !running(contact) || !chance(0.5))
        continue;
      if (clients_[contact]->redemptions.redeem_invite(clients_[contact].now(), link->to_link()))
        group->asked.insert(contact);
    }
  }

  void share_a_file() {
    const std::size_t holder = pick(clients_.size());
    if (!running(holder) || contacts_[holder].empty()) return;
    const std::size_t fetcher =
        *std::next(contacts_[holder].begin(), static_cast<long>(pick(contacts_[holder].size())));
    if (!running(fetcher)) return;
    const std::size_t number = files_.size();
    Bytes contents(1 + pick(200'000));
    dice_.fill(contents);
    const auto original = folder_.path() / ("original-" + std::to_string(number));
    test::write_file(original, contents);
    const auto meta = clients_[holder]->files.share_file(original);
    ASSERT_TRUE(meta) << "seed " << size_.seed;
    const auto copy = folder_.path() / ("copy-" + std::to_string(number));
    if (!clients_[fetcher]->files.add_download(*meta, copy, std::vector{clients_[holder].key()})) return;
    files_.push_back({holder, fetcher, *meta, original, copy});
  }

  void restart_one() {
    const std::size_t i = pick(clients_.size());
    if (!running(i)) return;
    ++restarts_;
    notes_[i] += " restart";
    if (chance(0.5)) return clients_[i].restart();
    clients_[i].stop();
    offline_until_[i] = net_.now() + std::chrono::minutes{1 + pick(360)};
  }

  void split_the_network() {
    if (healed_at_) return;
    ++partitions_;
    std::vector<const sim::Endpoint*> one_side;
    std::vector<const sim::Endpoint*> other_side;
    // A client that is down now comes back whole.
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      if (running(i)) (chance(0.3) ? one_side : other_side).push_back(&clients_[i]);
    }
    // The backbone stays with the larger side.
    for (const SimClient& node : backbone_.nodes) other_side.push_back(&node);
    net_.partition(one_side, other_side);
    healed_at_ = net_.now() + std::chrono::minutes{5 + pick(120)};
  }

  /// Forward by up to a day or back by up to three hours; a start after it reads the new time.
  void jump_a_clock() {
    ++clock_jumps_;
    const auto minutes = chance(0.6) ? static_cast<std::int64_t>(pick(24 * 60)) : -static_cast<std::int64_t>(pick(180));
    const std::size_t i = pick(clients_.size());
    notes_[i] += " clock:" + std::to_string(minutes);
    clients_[i].set_wall_clock(std::chrono::minutes{minutes});
  }

  void move_one() {
    const std::size_t i = pick(clients_.size());
    if (!running(i)) return;
    ++moves_;
    clients_[i].move_to(new_router(i));
  }

  void sample() {
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      SimClient& client = clients_[i];
      maxima_.ticks_per_second = std::max(maxima_.ticks_per_second, client.busiest_second());
      // A week of events would fill the test's memory: only the sessions opened are kept, as a count.
      sessions_[i] += client.count<event::Connected>();
      client.clear_events();
      if (!running(i)) continue;
      std::size_t outbox = 0;
      for (const std::size_t contact : contacts_[i])
        outbox += client->outbox.pending_for(clients_[contact].key()).size();
      maxima_.outbox = std::max(maxima_.outbox, outbox);
      maxima_.parked = std::max(maxima_.parked, client->groups.parked());
      maxima_.connections = std::max(maxima_.connections, client->context.node.connection_count());
      maxima_.responses = std::max(maxima_.responses, client->context.node.pending_responses());
      maxima_.store_keys = std::max(maxima_.store_keys, client.store.entries().size());
      std::size_t bytes = 0;
      for (const auto& [key, value] : client.store.entries()) bytes += key.size() + value.size();
      maxima_.store_bytes = std::max(maxima_.store_bytes, bytes);
    }
  }

  [[nodiscard]] std::optional<std::size_t> index_of(const IdentityKey& key) const {
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      if (clients_[i].key() == key) return i;
    }
    return std::nullopt;
  }

  [[nodiscard]] std::optional<MessageState> state_of(const Accepted& message) const {
    return clients_[message.author]->outbox.message_state(message.id);
  }

  [[nodiscard]] std::size_t copies(std::size_t holder, const ConvId& conv, const MessageId& id) const {
    return std::ranges::count(clients_[holder]->conversations.conversation_log(conv), id, &MessageEntry::id);
  }

  /// Whether the member is still in the group as the creator and the member both see it.
  [[nodiscard]] bool stays(const ConvId& conv, std::size_t member) const {
    for (const SoakGroup& group : groups_) {
      if (group.id == conv) return !group.gone.contains(member) && clients_[member]->groups.is_group(conv);
    }
    return true;
  }

  /// A member who is not the author's contact hears a group message only as the others pass it on. Once the author
  /// is removed, that member takes nothing more of theirs, since the removed still hold the last epoch's keys: what
  /// had not reached it by then never does, though the author's contacts have it and the author sees it delivered.
  [[nodiscard]] bool unread_after_removal(const Accepted& message, std::size_t recipient) const {
    for (const SoakGroup& group : groups_) {
      if (group.id == message.conv)
        return group.gone.contains(message.author) && !group.left.contains(message.author) &&
               !contacts_.at(message.author).contains(recipient) && copies(recipient, message.conv, message.id) == 0;
    }
    return false;
  }

  [[nodiscard]] std::string describe(const Accepted& message) const {
    std::ostringstream out;
    out << (clients_[message.author]->conversations.is_group(message.conv) ? "group" : "direct") << ", to";
    for (const std::size_t recipient : message.recipients) {
      out << " " << recipient << " (" << copies(recipient, message.conv, message.id) << " copies"
          << (clients_[message.author].is_online(clients_[recipient]) ? ", online" : ", offline")
          << (clients_[recipient].is_online(clients_[message.author]) ? "/online" : "/offline") << ","
          << notes_.at(recipient) << (stays(message.conv, recipient) ? "" : ", gone") << ")";
    }
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      if (!clients_[message.author]->outbox.pending_for(clients_[i].key()).empty()) out << "; pending for " << i;
    }
    out << "; the author:" << notes_.at(message.author);
    if (std::getenv("TAVRIN_SOAK_STATUS")) {
      out << "\n  author: " << clients_[message.author]->status_report(net_.now());
      for (const std::size_t recipient : message.recipients)
        out << "\n  " << recipient << ": " << clients_[recipient]->status_report(net_.now());
    }
    return out.str();
  }

  void check_messages() const {
    for (const Accepted& message : accepted_) {
      const auto state = state_of(message);
      SCOPED_TRACE(testing::Message() << "seed " << size_.seed << ", message " << message.id.hex() << " from "
                                      << message.author << " in state " << (state ? to_word(*state) : "unknown"));
      EXPECT_EQ(copies(message.author, message.conv, message.id), 1U);
      for (const std::size_t recipient : message.recipients) {
        if (!stays(message.conv, recipient)) continue;
        const std::size_t found = copies(recipient, message.conv, message.id);
        EXPECT_LE(found, 1U) << "a duplicate at " << recipient;
        if (state != MessageState::Failed && !unread_after_removal(message, recipient))
          EXPECT_EQ(found, 1U) << "not at " << recipient << ": " << describe(message);
      }
      // With nobody else in the group yet, or nobody left of those it was meant for, it stays sent.
      if (std::ranges::none_of(message.recipients,
                               [&](std::size_t recipient) { return stays(message.conv, recipient); })) {
        EXPECT_TRUE(state) << describe(message);
        continue;
      }
      EXPECT_TRUE(state == MessageState::Delivered || state == MessageState::Read || state == MessageState::Failed)
          << describe(message);
    }
  }

  void check_groups() const {
    for (const SoakGroup& group : groups_) {
      SCOPED_TRACE(testing::Message() << "seed " << size_.seed << ", group of " << group.creator);
      const Client& creator = *clients_[group.creator];
      ASSERT_TRUE(creator.groups.is_group(group.id));
      auto expected = creator.groups.member_keys(group.id);
      std::ranges::sort(expected);
      const auto epoch = creator.groups.exporter(group.id, bytes_of("soak"))->epoch;
      for (const IdentityKey& key : expected) {
        const auto member = index_of(key);
        ASSERT_TRUE(member);
        if (group.left.contains(*member)) continue;
        EXPECT_FALSE(group.gone.contains(*member)) << *member << " is still in";
        auto seen = clients_[*member]->groups.member_keys(group.id);
        std::ranges::sort(seen);
        EXPECT_EQ(seen, expected) << "member " << *member;
        const auto exported = clients_[*member]->groups.exporter(group.id, bytes_of("soak"));
        ASSERT_TRUE(exported) << "member " << *member;
        EXPECT_EQ(exported->epoch, epoch) << "member " << *member;
      }
      for (const std::size_t gone : group.gone) EXPECT_FALSE(clients_[gone]->groups.is_group(group.id)) << gone;
    }
  }

  void check_files() const {
    for (const SharedFile& file : files_) {
      SCOPED_TRACE(testing::Message() << "seed " << size_.seed << ", file from " << file.holder << " to "
                                      << file.fetcher);
      EXPECT_FALSE(clients_[file.fetcher]->files.download_progress(file.meta.file_id()));
      EXPECT_EQ(test::read_file(file.copy), test::read_file(file.original));
    }
  }

  Size size_;
  std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
  test::TempDir folder_;
  sim::Network net_;
  RandomSource& dice_;
  sim::Backbone backbone_{net_};
  std::deque<SimClient> clients_;
  std::map<std::size_t, std::set<std::size_t>> contacts_;
  std::map<std::size_t, Instant> offline_until_;
  std::optional<Instant> healed_at_;
  /// What befell each client, for the report of a failure.
  std::map<std::size_t, std::string> notes_;
  std::vector<SoakGroup> groups_;
  std::vector<SharedFile> files_;
  std::vector<Accepted> accepted_;
  /// The sessions each client has opened, counted from its events.
  std::vector<std::size_t> sessions_;
  std::uint64_t texts_ = 0;
  std::size_t refused_ = 0;
  std::size_t restarts_ = 0;
  std::size_t partitions_ = 0;
  std::size_t clock_jumps_ = 0;
  std::size_t moves_ = 0;
  Maxima maxima_;
};

TEST(Soak, EveryAcceptedMessageArrivesOnceOrFailsAndNothingGrowsOrSpins) {
  const Size size;
  std::cout << "soak seed " << size.seed << "\n";
  const auto began = std::chrono::steady_clock::now();
  Soak soak{size};
  soak.run();
  soak.settle();
  soak.check();
  soak.report(std::chrono::steady_clock::now() - began);
}

}  // namespace
}  // namespace tvq
