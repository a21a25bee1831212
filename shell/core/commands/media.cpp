// What calls and livestreams need: the UDP bridges, the sound encoder and meeting recordings.
#include "shell/core/command.hpp"
#include "tvq/foundation/wire.hpp"

namespace shell {
namespace {

Answer udp_open(App& app, const Call& call) {
  // The upper bound makes the narrowing cast below lossless; a larger number is refused instead of
  // wrapping round to another port.
  TVQ_TRY(port, call.number("port", UINT16_MAX));
  TVQ_TRY(hello, call.flag("hello"));
  TVQ_TRY(channel, call.number("onRx"));
  TVQ_TRY(id, app.bridges.open_socket(static_cast<std::uint16_t>(port), hello,
                                      [&app, channel](Bytes batch) { app.desktop.stream(channel, std::move(batch)); }));
  return Json(id);
}

// The body is the batch itself, so the socket's id comes in a header, as it does for aac_encode.
Answer udp_send(App& app, const Call& call) {
  TVQ_TRY_OR(id, refuse("id"), call.number_header("x-id"));
  TVQ_TRY(batch, call.raw_body());
  return null_answer(app.bridges.send(id, batch));
}

Answer udp_close(App& app, const Call& call) {
  TVQ_TRY(id, call.number("id"));
  app.bridges.close(id);
  return Json();
}

/// Coded frames go back as one batch, as datagrams do.
Json frames_answer(const std::vector<Bytes>& frames) {
  tvq::WireWriter batch;
  // Each frame is preceded by its length in two bytes: frames of 300 and 200 bytes make a batch of
  // 504. A frame must not exceed 65535 bytes, the most that the length can say. No frames give an
  // empty batch, which is a normal answer.
  for (const Bytes& frame : frames) batch.u16(static_cast<std::uint16_t>(frame.size())).raw(frame);
  return Json::binary(batch.take());
}

Answer aac_open(App& app, const Call&) {
  TVQ_TRY(id, app.sounds.open());
  return Json(id);
}

Answer aac_encode(App& app, const Call& call) {
  TVQ_TRY_OR(id, refuse("id"), call.number_header("x-id"));
  TVQ_TRY(block, call.raw_body());
  TVQ_TRY(frames, app.sounds.encode(id, block));
  return frames_answer(frames);
}

// Closing can yield last frames, so the page has to add this answer to its stream like that of any
// encode call.
Answer aac_close(App& app, const Call& call) {
  TVQ_TRY(id, call.number("id"));
  TVQ_TRY(frames, app.sounds.close(id));
  return frames_answer(frames);
}

// Only a path that the user chose here is registered, and rec_append writes to no other.
// Cancelling registers nothing and answers without a path.
Answer rec_open(App& app, const Call& call) {
  TVQ_TRY(name, call.text("name"));
  const auto path = app.ask_save_path(name);
  if (path) TVQ_CHECK(app.recordings.open(*path));
  return path_answer(path);
}

/// The page waits for each append before it sends the next.
Answer rec_append(App& app, const Call& call) {
  using tvq::platform::File;
  TVQ_TRY_OR(path, refuse("path"), call.text_header("x-path"));
  if (!app.recordings.is_open(path)) return refuse("not a recording");
  TVQ_TRY(chunk, call.raw_body());
  // The file may have been deleted or moved while the recording ran; the append is then refused.
  if (!is_file(path)) return refuse("the file is no longer there");
  TVQ_TRY(file, worded(File::open(path, File::Mode::Update)));
  // The write position is the file's size at this moment. Two appends at once could read the same
  // size and write over each other, which is why the page has to wait for each answer.
  return null_answer(worded(file.write_at(file.size(), chunk)));
}

// From here on, appends to this path are refused. The file stays as it is.
Answer rec_close(App& app, const Call& call) {
  TVQ_TRY(path, call.text("path"));
  app.recordings.close(path);
  return Json();
}

constexpr Command commands[] = {
    {"udp_open", udp_open, Runs::InOrder},
    {"udp_send", udp_send, Runs::InOrder},
    {"udp_close", udp_close, Runs::InOrder},
    {"aac_open", aac_open, Runs::InOrder},
    {"aac_encode", aac_encode, Runs::InOrder},
    {"aac_close", aac_close, Runs::InOrder},
    {"rec_open", rec_open},
    {"rec_append", rec_append},
    {"rec_close", rec_close, Runs::InOrder},
};

}  // namespace

CommandTable media_commands() { return commands; }

}  // namespace shell
