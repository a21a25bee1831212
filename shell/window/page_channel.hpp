#pragma once

#include <QObject>
#include <QThreadPool>

#include "shell/core/outcome.hpp"

namespace shell {

struct App;
struct Call;

/// The native end of resources/bridge.js. Its public slots and signals are all that the page can reach. Arguments and
/// answers travel as JSON text, bytes as base64.
class PageChannel final : public QObject {
  Q_OBJECT

 public:
  PageChannel(App& app, QThreadPool& pool) : app_(app), pool_(pool) {}

  /// Drops what the page before a reload left behind.
  void reset();

 public Q_SLOTS:
  void call(int id, const QString& command, const QString& arguments, const QString& headers);
  /// A leading piece of the body of the next `call_raw`.
  void add_piece(const QString& piece);
  void call_raw(int id, const QString& command, const QString& last_piece, const QString& headers);

 Q_SIGNALS:
  void answered(int id, const QString& json);
  void answered_raw(int id, const QString& bytes);
  void refused(int id, const QString& text);
  void happened(const QString& event, const QString& json);
  void streamed(unsigned channel, const QString& batch);

 private:
  void dispatch(int id, Call call);
  void answer(int id, const Outcome<Json>& outcome);

  App& app_;
  QThreadPool& pool_;
  Bytes body_;
};

[[nodiscard]] QString to_base64(ByteView bytes);

}  // namespace shell
