// Dialogs, the cache, and the files that the viewer shows.
#include <cctype>

#include "shell/core/command.hpp"
#include "shell/core/content.hpp"
#include "tvq/foundation/text.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_saved_bytes = 16 << 20;
constexpr std::size_t max_cached_bytes = 64 << 20;
constexpr std::size_t max_pdf_scan = 64 << 20;
// Shifted as a wide integer, because 2 << 30 is 2147483648, one more than a 32-bit int holds.
constexpr std::uintmax_t max_preview_copy = std::uintmax_t{2} << 30;
/// One character more than the viewer shows, so that it can tell a longer file.
constexpr std::size_t max_text_preview = (256 << 10) + 4;

constexpr const char* file_is_gone = "the file is no longer there";

/// The first `limit` characters that pass.
template <class Predicate>
std::string keep_only(std::string_view text, std::size_t limit, Predicate passes) {
  std::string kept;
  for (const char symbol : text) {
    // The limit counts the bytes kept, not those read, so dropped ones use none of it up.
    if (kept.size() < limit && passes(static_cast<unsigned char>(symbol))) kept += symbol;
  }
  return kept;
}

// The range test keeps out bytes of multi-byte characters, which std::isalnum may count as letters
// in some locales.
bool is_ascii_alphanumeric(unsigned char symbol) { return symbol < 0x80 && std::isalnum(symbol) != 0; }

// Commands here that read, open or show a file named by the page get their path through this
// check, so a path must have been granted before, by a dialog for instance. The check comes before
// any look at the disk.
Outcome<Path> granted_path(App& app, const Call& call) {
  TVQ_TRY(path, call.text("path"));
  if (!app.granted.is_granted(path)) return refuse("PATH_NOT_ALLOWED: only files you sent or saved");
  return Path{path};
}

// Slashes are dropped along with all else outside the short list, so the result is always directly
// in the cache folder: "../a b.png" becomes "..ab.png". What would name no file, or the folder
// itself or its parent, becomes "file". Writing, removing and asking for a path share this mapping
// and so agree on the file, but two names that differ only in dropped characters also share one.
Outcome<Path> cache_file_path(const Folders& folders, std::string_view wanted) {
  constexpr std::size_t max_name = 96;
  const std::string name = keep_only(wanted, max_name, [](unsigned char symbol) {
    return is_ascii_alphanumeric(symbol) || symbol == '-' || symbol == '.' || symbol == '_';
  });
  TVQ_CHECK(make_private_folder(folders.profile_cache()));
  return folders.profile_cache() / (name.empty() || name == "." || name == ".." ? "file" : name);
}

Outcome<> copy_over(const Path& source, const Path& target) {
  std::error_code error;
  // Saving a file onto itself counts as done, where copy_file would report an error. A target that
  // does not exist yet makes this test fail too, and the copy then sets the error code anew.
  if (fs::equivalent(source, target, error)) return {};
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
  if (error) return refuse(error);
  return {};
}

Answer pick_files(App& app, const Call&) {
  const std::vector<Path> paths = app.desktop.open_files_dialog();
  // Granted before the answer leaves, so that the page can use the paths at once in commands that
  // go through granted_path.
  app.granted.grant(paths);
  return Json(std::vector<std::string>(paths.begin(), paths.end()));
}

Answer pick_image(App& app, const Call&) {
  const auto path = app.desktop.open_image_dialog();
  if (path) app.granted.grant(*path);
  return path_answer(path);
}

Answer save_path(App& app, const Call& call) {
  TVQ_TRY(name, call.text("name"));
  return path_answer(app.ask_save_path(name));
}

// The body is the file's raw bytes, so the name travels in a header. The body is taken before the
// dialog opens, and one that is refused never bothers the user. A cancelled dialog writes nothing
// and is no error.
Answer save_bytes(App& app, const Call& call) {
  TVQ_TRY_OR(name, refuse("name"), call.text_header("x-name"));
  TVQ_TRY(body, call.raw_body(max_saved_bytes));
  const auto path = app.ask_save_path(name);
  if (path) TVQ_CHECK(write_file(*path, body));
  return path_answer(path);
}

Answer preview_save_copy(App& app, const Call& call) {
  TVQ_TRY(name, call.text("name"));
  // A source that was not granted is refused before the user is asked for a target.
  TVQ_TRY(source, granted_path(app, call));
  const auto target = app.ask_save_path(name);
  if (target) TVQ_CHECK(copy_over(source, *target));
  return path_answer(target);
}

Answer cache_path(App& app, const Call& call) {
  TVQ_TRY(name, call.text("name"));
  TVQ_TRY(path, cache_file_path(app.folders, name));
  return path_answer(path);
}

Answer write_cache(App& app, const Call& call) {
  TVQ_TRY_OR(name, refuse("name"), call.text_header("x-name"));
  TVQ_TRY(body, call.raw_body(max_cached_bytes));
  TVQ_TRY(path, cache_file_path(app.folders, name));
  TVQ_CHECK(write_file(path, body));
  return path_answer(path);
}

/// Forgets a file that the page cached, such as a photo that a newer one replaced. A missing file is no error.
Answer remove_cache(App& app, const Call& call) {
  TVQ_TRY(name, call.text("name"));
  TVQ_TRY(path, cache_file_path(app.folders, name));
  std::error_code error;
  fs::remove(path, error);
  if (error) return refuse(error);
  return Json();
}

Answer open_file(App& app, const Call& call) {
  TVQ_TRY(path, granted_path(app, call));
  // This goes by the name alone, so a harmless file with a program's ending is refused as well,
  // whether or not it still exists.
  if (is_program(path)) return refuse("programs are not opened from chats; use Show in folder");
  if (!is_file(path)) return refuse(file_is_gone);
  return null_answer(app.desktop.open_path(path));
}

Answer reveal_item_in_dir(App& app, const Call& call) {
  TVQ_TRY(path, granted_path(app, call));
  if (!is_file(path)) return refuse(file_is_gone);
  return null_answer(app.desktop.reveal(path));
}

// Builds the staged file's name from the hash and the source's extension: "0123456789ABCDEF" and
// "Photo.JPG" give "0123456789abcdef.jpg". Fewer than 16 hexadecimal digits are refused, digits
// past 64 are dropped, and a source without a usable extension gets "bin". The extension loses its
// dot in the filter, so one is put back.
Outcome<std::string> preview_name(const Path& source, std::string_view hash) {
  constexpr std::size_t min_key = 16;
  constexpr std::size_t max_key = 64;
  constexpr std::size_t max_extension = 8;
  const std::string key = keep_only(hash, max_key, [](unsigned char symbol) { return std::isxdigit(symbol) != 0; });
  if (key.size() < min_key) return refuse("hash");
  const std::string extension = keep_only(source.extension().native(), max_extension, is_ascii_alphanumeric);
  return tvq::text::to_lower(key + "." + (extension.empty() ? "bin" : extension));
}

/// The web view reads only from the cache, so the viewer gets a link or a copy there.
Answer preview_stage(App& app, const Call& call) {
  TVQ_TRY(hash, call.text("hash"));
  TVQ_TRY(source, granted_path(app, call));
  if (!is_file(source)) return refuse(file_is_gone);
  if (is_program(source)) return refuse("programs are not previewed");
  // A file that already lies in the cache can be read from where it is.
  if (really_inside(source, app.folders.profile_cache())) return path_answer(source);

  TVQ_TRY(name, preview_name(source, hash));
  const Path target = app.folders.profile_cache() / "preview" / name;
  TVQ_CHECK(make_private_folder(target.parent_path()));
  std::error_code error;
  const std::uintmax_t size = fs::file_size(source, error);
  // The name comes from the hash, so an equal size is taken to mean that the same content was
  // staged before. A copy that broke off is shorter and gets replaced.
  if (is_file(target) && fs::file_size(target, error) == size) return path_answer(target);

  // A hard link cannot be made over an existing name, so an old target has to go first.
  fs::remove(target, error);
  // Symbolic links are resolved first, since on Linux a hard link to one would name the link
  // instead of the file.
  fs::create_hard_link(fs::canonical(source, error), target, error);
  // Linking fails across file systems, for example. Only then do the bytes get copied, and only
  // then does the size limit count, because a link takes no room of its own.
  if (error) {
    if (size > max_preview_copy) return refuse("too large to preview");
    TVQ_CHECK(copy_over(source, target));
  }
  return path_answer(target);
}

Answer preview_text(App& app, const Call& call) {
  TVQ_TRY(path, granted_path(app, call));
  if (!is_file(path)) return refuse(file_is_gone);
  // At most 262148 bytes: 256 KiB, and the four bytes that a single UTF-8 character can take. The
  // cut goes by bytes and may fall inside a character.
  TVQ_TRY(head, read_head(path, max_text_preview));
  return Json::binary(std::move(head));
}

Answer pdf_pages(App& app, const Call& call) {
  TVQ_TRY(path, granted_path(app, call));
  // Only the first 64 MiB are searched, so pages that stand further back in a larger document are
  // not counted.
  TVQ_TRY(head, read_head(path, max_pdf_scan));
  return Json(count_pdf_pages(head));
}

constexpr Command commands[] = {
    {"pick_files", pick_files},
    {"pick_image", pick_image},
    {"save_path", save_path},
    {"save_bytes", save_bytes},
    {"preview_save_copy", preview_save_copy},
    {"cache_path", cache_path},
    {"write_cache", write_cache},
    {"remove_cache", remove_cache},
    {"open_file", open_file},
    {"reveal_item_in_dir", reveal_item_in_dir},
    {"preview_stage", preview_stage},
    {"preview_text", preview_text},
    {"pdf_pages", pdf_pages},
};

}  // namespace

CommandTable file_commands() { return commands; }

}  // namespace shell
