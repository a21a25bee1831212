#include "fixture.hpp"
#include "shell/core/content.hpp"
#include "shell/core/desktop_entry.hpp"
#include "shell/core/request_gate.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using tvq::bytes_of;
using tvq::text_of;
using tvq::to_bytes;
using tvq::test::read_file;

// No engine runs in this fixture, so the error "engine not started" proves that a request got past
// the checks of method and path.
TEST_F(Shell, GateChecksTheMethodThenThePathThenTheEngine) {
  const auto request = [&](const char* method, Json params) {
    return run("engine_request", {{"method", method}, {"params", std::move(params)}});
  };
  const std::string granted = picked("a.txt", "");
  EXPECT_EQ(request("Send", {}), error("method not allowed: Send"));
  // The page ends a device link that the user gave up on; approving or withdrawing devices stays the phone's.
  EXPECT_EQ(request("device.cancelLink", {}), error("engine not started"));
  EXPECT_EQ(request("device.approve", {}), error("method not allowed: device.approve"));
  // The source is granted but the destination is not, so each path in the parameters has to be
  // checked.
  EXPECT_EQ(request("file.download", {{"path", granted}, {"dest", "/etc/passwd"}}),
            error("PATH_NOT_ALLOWED: file.download may only use files you picked"));
  EXPECT_EQ(request("file.share", {{"path", granted}}), error("engine not started"));
  EXPECT_EQ(request("file.share", {{"path", 7}}), error("engine not started"));
}

TEST_F(Shell, OnlyPickedFilesAndWhatReallyLiesInTheCacheAreGranted) {
  const Path cache = folders.profile_cache();
  ASSERT_TRUE(make_private_folder(cache));
  picked("a.txt", "");
  tvq::test::write_file(home / "secret", "");
  // These links lie inside the cache but lead out of it: to a file, to a name that does not exist
  // yet, and to a whole folder.
  fs::create_symlink(home / "secret", cache / "link");
  fs::create_symlink(home / "not-yet", cache / "dangling");
  fs::create_directory_symlink(home.path(), cache / "folder");

  // A granted file is still recognised when its path is spelled with needless dots and slashes,
  // and a cache file may be named before it exists.
  for (const Path& path : {home / "a.txt", home / ".//a.txt", cache / "new.png"}) {
    EXPECT_TRUE(app.granted.is_granted(path)) << path;
  }
  // The "2/file" case is a sibling folder whose name merely begins with the cache's, which a
  // comparison of text prefixes would let in. The last name has a zero byte inside, where a system
  // call would stop reading and see just "link".
  for (const Path& path : {home / "secret", home / "cache/../a.txt", cache / "link", cache / "dangling",
                           cache / "folder/secret", Path{cache} += "2/file", cache / std::string{"link\0x", 6}}) {
    EXPECT_FALSE(app.granted.is_granted(path)) << path;
  }
}

TEST_F(Shell, GrantsOutliveTheProcessAndTheOldestLapse) {
  ASSERT_TRUE(make_private_folder(folders.profile_dir()));
  std::vector<Path> many;
  for (std::size_t i = 0; i < GrantedPaths::capacity; ++i) many.emplace_back("/files/" + std::to_string(i));
  // This fills the list exactly, so the next new path pushes one out.
  app.granted.grant(many);
  const auto file = folders.profile_dir() / "granted";
  const auto written = std::filesystem::last_write_time(file);
  // Granting a known path again writes nothing, but it makes that path the newest. The new path
  // after it therefore pushes out /files/1, by then the oldest, and not /files/0.
  app.granted.grant(Path{"/files/0"});
  EXPECT_EQ(std::filesystem::last_write_time(file), written);
  app.granted.grant(Path{"/a/newest"});

  EXPECT_TRUE(app.granted.is_granted("/files/0"));
  // A second object on the same folders knows only what was written to disk, as a new process
  // would.
  GrantedPaths after_restart{folders};
  EXPECT_TRUE(after_restart.is_granted("/a/newest"));
  EXPECT_TRUE(after_restart.is_granted("/files/2"));
  EXPECT_FALSE(after_restart.is_granted("/files/1"));
  EXPECT_TRUE(after_restart.is_granted("/files/0"));
}

TEST_F(Shell, ProgramsAreNeitherOpenedNorPreviewed) {
  for (const auto* name : {"Setup.EXE", "start.desktop", "Tool.AppImage", "install.run", "package.deb"}) {
    // The hash is well formed, so the kind of file is the only ground left for refusing the
    // preview.
    const Json arguments{{"path", picked(name, "")}, {"hash", std::string(64, 'a')}};
    EXPECT_EQ(run("open_file", arguments), error("programs are not opened from chats; use Show in folder"));
    EXPECT_EQ(run("preview_stage", arguments), error("programs are not previewed"));
  }
  EXPECT_EQ(run("open_file", {{"path", "/etc/hostname"}}), error("PATH_NOT_ALLOWED: only files you sent or saved"));
  for (const auto* url : {"file:///bin/sh", "smb://host/share", "https"}) {
    EXPECT_TRUE(run("open_url", {{"url", url}}).contains("error")) << url;
  }
  EXPECT_TRUE(desktop.opened.empty());

  const std::string notes = picked("notes.txt", "");
  EXPECT_EQ(run("open_file", {{"path", notes}}), Json());
  EXPECT_EQ(desktop.opened, std::vector<Path>{notes});
  // The grant outlasts the file, so the answer is that the file is gone and not that the path is
  // forbidden.
  fs::remove(notes);
  EXPECT_EQ(run("open_file", {{"path", notes}}), error("the file is no longer there"));
}

TEST_F(Shell, CacheNamesCannotLeaveTheCache) {
  // Slashes and spaces are dropped, not replaced, so "../x y.png" becomes one name within the
  // cache. A name with nothing left, or just "..", becomes "file".
  const std::pair<const char*, const char*> cases[] = {{"../x y.png", "..xy.png"}, {"  ", "file"}, {"..", "file"}};
  for (const auto& [wanted, name] : cases) {
    EXPECT_EQ(run("cache_path", {{"name", wanted}}), (folders.profile_cache() / name).native());
  }
  // The header is percent-decoded before it is cleaned: it becomes "a/b c.txt%", and then the
  // slash, the space and the stray percent sign are dropped. Cleaning first would let the encoded
  // slash through.
  EXPECT_EQ(run(Call{"write_cache", {}, to_bytes("x"), {{"x-name", "a%2Fb%20c.txt%"}}}),
            (folders.profile_cache() / "abc.txt").native());
  EXPECT_EQ(run(Call{"write_cache", {}, to_bytes("x"), {{"x-name", "é"}}}), error("name"));
  EXPECT_EQ(run(Call{"write_cache", {}, std::nullopt, {{"x-name", "a"}}}), error("raw body expected"));
  // The limit is 16 MiB, and this body is one byte longer.
  EXPECT_EQ(run(Call{"save_bytes", {}, Bytes((16 << 20) + 1), {{"x-name", "a"}}}), error("too large"));
  EXPECT_EQ(desktop.suggested, "");
}

TEST_F(Shell, OnlyCachedFilesAreRemoved) {
  const Path cache = folders.profile_cache();
  const Json photo = run(Call{"write_cache", {}, to_bytes("photo"), {{"x-name", "pfp-ann-0123.img"}}});
  tvq::test::write_file(cache.parent_path() / "secret", "secret");
  // Each call gives the same empty answer whether the file was removed, was already gone or lies
  // outside, so only the checks on disk below tell them apart.
  for (const auto* name : {"../secret", "pfp-ann-0123.img", "pfp-ann-0123.img", "gone"}) {
    EXPECT_EQ(run("remove_cache", {{"name", name}}), Json()) << name;
  }
  EXPECT_FALSE(fs::exists(photo.get<std::string>()));
  EXPECT_TRUE(fs::exists(cache.parent_path() / "secret"));
  EXPECT_TRUE(run("remove_cache", {}).contains("error"));
}

TEST_F(Shell, ThePageReadsBackWhatItCachedAndNothingBesideTheCache) {
  const Json photo = run(Call{"write_cache", {}, to_bytes("photo"), {{"x-name", "pfp-ann-0123.img"}}});
  EXPECT_EQ(text_of(run("preview_text", {{"path", photo}}).get_binary()), "photo");

  const Path cache = folders.profile_cache();
  tvq::test::write_file(home / "secret", "secret");
  // The first and last paths begin inside the cache and climb out of it, so looking at how a path
  // starts is not enough.
  for (const Path& outside : {cache / ".." / ".." / "secret", home / "secret", cache / "x/../../../secret"}) {
    EXPECT_EQ(run("preview_text", {{"path", outside.native()}}),
              error("PATH_NOT_ALLOWED: only files you sent or saved"))
        << outside;
  }
  EXPECT_EQ(run("preview_text", {{"path", (cache / "pfp-gone.img").native()}}), error("the file is no longer there"));
  const Json large = run(Call{"write_cache", {}, Bytes(1 << 20), {{"x-name", "pfp-large.img"}}});
  // A long text is cut at 262,148 bytes, which is 256 KiB and four more.
  EXPECT_EQ(run("preview_text", {{"path", large}}).get_binary().size(), 262'148U);
}

TEST_F(Shell, PreviewsAreStagedOnceAndSavingOntoTheirSourceHarmsNothing) {
  const std::string clip = picked("clip.MP4", "frames");
  EXPECT_EQ(run("preview_stage", {{"path", clip}, {"hash", std::string(15, 'a')}}), error("hash"));
  const Path staged = folders.profile_cache() / "preview" / (std::string(64, 'a') + ".mp4");
  // Staging the same source again, or the staged file itself, gives the same path. The hash of 70
  // capitals is cut to 64 and lowered, and the extension is lowered as well.
  for (const Path& source : {Path{clip}, Path{clip}, staged}) {
    EXPECT_EQ(run("preview_stage", {{"path", source.native()}, {"hash", std::string(70, 'A')}}), staged.native());
  }

  // The staged file is a hard link, so this would copy the file onto itself.
  desktop.chosen = clip;
  // Only the last part of the wanted name is suggested, so the page cannot steer the save dialog
  // to another folder.
  EXPECT_EQ(run("preview_save_copy", {{"path", staged.native()}, {"name", "../../.config/autostart/x"}}), clip);
  EXPECT_EQ(desktop.suggested, "x");
  EXPECT_EQ(text_of(read_file(clip)), "frames");

  EXPECT_EQ(run("preview_text", {{"path", picked("long.txt", std::string(1 << 20, 'x'))}}).get_binary().size(),
            262'148U);
  // "/Type /Pages" is the page tree and does not count. The three pages are written without a
  // space, across a line break, and after a lone "/Type" that must not swallow the next one.
  EXPECT_EQ(run("pdf_pages", {{"path", picked("a.pdf", "/Type /Pages /Type/Page>> /Type\n/Page /Type /Type/Page")}}),
            3);
}

TEST_F(Shell, OnlyAnOpenRecordingIsAppendedTo) {
  const auto append = [&](const Path& path, std::string_view chunk) {
    return run(Call{"rec_append", {}, to_bytes(chunk), {{"x-path", path.native()}}});
  };
  // This file is granted, yet a grant alone does not allow appending.
  EXPECT_EQ(append(picked("other", ""), "x"), error("not a recording"));
  desktop.chosen = picked("meeting.webm", "older");
  const Json path = run("rec_open", {{"name", "meeting.webm"}});
  EXPECT_EQ(append(*desktop.chosen, "one"), Json());
  EXPECT_EQ(append(*desktop.chosen, "two"), Json());
  // Opening the recording emptied the file, so nothing of "older" remains, while the second chunk
  // follows the first.
  EXPECT_EQ(text_of(read_file(*desktop.chosen)), "onetwo");
  // Appending must not create the file anew once the user has removed it.
  fs::remove(*desktop.chosen);
  EXPECT_EQ(append(*desktop.chosen, "x"), error("the file is no longer there"));
  run("rec_close", {{"path", path}});
  EXPECT_EQ(append(*desktop.chosen, "x"), error("not a recording"));
}

TEST_F(Shell, AutostartEntryQuotesTheProgram) {
  EXPECT_EQ(run("autostart_set", {{"on", false}}), false);
  EXPECT_EQ(run("autostart_set", {{"on", true}}), true);
  // The program's path has each character that is special in an Exec line. The percent sign is
  // doubled, while quotes and the dollar sign get a backslash for the quoting and a second one
  // because the entry's string value escapes backslashes again.
  ASSERT_TRUE(set_autostart(folders, "/opt/100% \"$odd\"/tavrin", true));
  const Bytes entry = read_file(home / "config/autostart/id.tavrin.desktop.desktop");
  EXPECT_THAT(std::string{text_of(entry)}, HasSubstr(R"(Exec="/opt/100%% \\"\\$odd\\"/tavrin" --autostart)"));
  // A program that has moved since brings its entry along; without an entry, nothing is written.
  ASSERT_TRUE(refresh_autostart(folders, "/usr/local/bin/tavrin"));
  EXPECT_THAT(std::string{text_of(read_file(home / "config/autostart/id.tavrin.desktop.desktop"))},
              HasSubstr(R"(Exec="/usr/local/bin/tavrin" --autostart)"));
  EXPECT_EQ(run("autostart_set", {{"on", false}}), false);
  ASSERT_TRUE(refresh_autostart(folders, "/usr/local/bin/tavrin"));
  EXPECT_FALSE(is_file(home / "config/autostart/id.tavrin.desktop.desktop"));
}

TEST(Content, TypeComesFromTheFirstBytesAndIsNeverMarkup) {
  EXPECT_EQ(media_type(bytes_of("%PDF-1.7")), "application/pdf");
  EXPECT_EQ(media_type(bytes_of("RIFF1234WEBPVP8 ")), "image/webp");
  // A signature counts only at the very start, so a PDF mark behind markup is ignored, and "RIFF"
  // alone lacks the "WEBP" that must follow its size field.
  for (const auto* head : {"", "<html>%PDF-", "<svg xmlns=", "alert(1)", "RIFF"}) {
    EXPECT_EQ(media_type(bytes_of(head)), "application/octet-stream") << head;
  }
}

}  // namespace
}  // namespace shell
