/*
 * Takes calls from the page, runs the matching command and sends the outcome back as a signal.
 * Both kinds of call meet in dispatch, which runs the command at once or on the pool, and the
 * page's id travels along so that answers can come back in another order. The pieces of a raw body
 * gather in one shared buffer, so those of two raw calls must not be interleaved.
 */
#include "shell/window/page_channel.hpp"

#include <QPointer>

#include "shell/core/command.hpp"
#include "shell/platform/qt.hpp"

namespace shell {
namespace {

/// Above every command's own limit, which is what the page gets to hear about.
constexpr std::size_t max_body_size = 128 << 20;

Json parse(const QString& json) { return tvq::json::parse(json.toStdString()).value_or(Json()); }

}  // namespace

QString to_base64(ByteView bytes) {
  return QString::fromLatin1(QByteArray::fromRawData(tvq::text_of(bytes).data(), std::ssize(bytes)).toBase64());
}

void PageChannel::reset() {
  // Pieces of an unfinished raw call would otherwise become the start of the new page's first
  // body.
  body_ = {};
  app_.bridges.close_all();
  app_.sounds.close_all();
}

void PageChannel::call(int id, const QString& command, const QString& arguments, const QString& headers) {
  dispatch(id, {.command = command.toStdString(), .arguments = parse(arguments), .headers = parse(headers)});
}

void PageChannel::add_piece(const QString& piece) {
  // The check precedes the append, so the body can pass the limit by one piece. That excess is
  // kept on purpose: it is how call_raw sees that the body was too large.
  if (body_.size() > max_body_size) return;
  // Each piece is decoded by itself, so it must be complete base64.
  const QByteArray bytes = QByteArray::fromBase64(piece.toLatin1());
  body_.insert(body_.end(), bytes.begin(), bytes.end());
}

void PageChannel::call_raw(int id, const QString& command, const QString& last_piece, const QString& headers) {
  add_piece(last_piece);
  // Empties the buffer even when the call is refused, so the next body starts from nothing.
  Bytes body = std::exchange(body_, {});
  if (body.size() > max_body_size) return answer(id, refuse("too large"));
  dispatch(id, {.command = command.toStdString(), .body = std::move(body), .headers = parse(headers)});
}

void PageChannel::dispatch(int id, Call call) {
  const Command* command = find_command(call.command);
  if (command == nullptr) return answer(id, refuse("unknown command: " + call.command));
  // Finishes before the slot returns, which keeps these commands in the order of the page's calls.
  if (command->runs == Runs::InOrder) return answer(id, command->run(app_, call));

  // The channel may be gone when the command ends, so the guarded pointer is tested on the
  // window's thread. The app is held by plain reference and must outlive the pool's work.
  pool_.start([channel = QPointer{this}, &app = app_, id, command, call = std::move(call)] {
    post_to_window_thread([channel, id, outcome = command->run(app, call)] {
      if (channel) channel->answer(id, outcome);
    });
  });
}

void PageChannel::answer(int id, const Outcome<Json>& outcome) {
  if (!outcome) {
    Q_EMIT refused(id, qt_text(outcome.error()));
  } else if (outcome->is_binary()) {
    Q_EMIT answered_raw(id, to_base64(outcome->get_binary()));
  } else {
    Q_EMIT answered(id, qt_text(tvq::json::dump(*outcome)));
  }
}

}  // namespace shell
