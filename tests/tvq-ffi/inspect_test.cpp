/*
 * Runs the attachment scanner and the QR image decoder on bytes built in memory. Scanner input is
 * written to a temporary file first, because the scanner reads from an open file, and the markers
 * it returns are compared as a list.
 */
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "tvq-ffi/inspect/qr.hpp"
#include "tvq-ffi/inspect/risk.hpp"

namespace tvq::ffi {
namespace {

using Markers = std::vector<std::string>;

// The header is 4 + 22 + 2 + 2 = 30 bytes, with the name's length at offset 26 and the name right
// behind it.
Bytes zip_entry(std::string_view name) {
  return concat("PK\3\4", Bytes(22), little_endian(static_cast<std::uint16_t>(name.size())), Bytes(2), name, "data");
}

Markers scan(const Bytes& contents) {
  const test::TempDir folder;
  test::write_file(folder / "file", contents);
  return scan_risky_attachment(platform::File::open(folder / "file", platform::File::Mode::Read).value()).value();
}

TEST(RiskScan, FindsProgramsInArchivesOnceEach) {
  EXPECT_EQ(scan({}), Markers{});
  // Case and trailing blanks are dropped before names are compared, so the first and third entries
  // give one marker.
  EXPECT_EQ(scan(concat(zip_entry("Setup.EXE "), zip_entry("notes.txt"), zip_entry("setup.exe"))),
            Markers{"ENTRY:setup.exe"});
  EXPECT_EQ(scan(zip_entry("AndroidManifest.xml")), Markers{"APK"});
  // The header starts 32 bytes before the 1 MiB mark and ends 2 bytes before it, so the name lies
  // across the mark.
  EXPECT_EQ(scan(concat(Bytes((1 << 20) - 32), zip_entry("across.bat"))), Markers{"ENTRY:across.bat"});
  EXPECT_EQ(scan(zip_entry("padded.exe" + std::string(5000, ' '))), Markers{"ENTRY:padded.exe"});

  Bytes many;
  for (int i = 0; i < 30; ++i) append(many, zip_entry(std::to_string(i) + ".sh"));
  // Thirty different names, but the list stops at 16.
  EXPECT_EQ(scan(many).size(), 16U);
}

TEST(RiskScan, OverlappingHeadersThatAllNameOneRunOfBlanksAreScannedInTime) {
  // Each block: a thousand headers 30 bytes apart whose names all end at the end of the same 32 KiB of blanks.
  constexpr std::size_t headers = 1092;
  constexpr std::size_t blanks = 32 << 10;
  Bytes crafted;
  while (crafted.size() < (16U << 20)) {
    const std::size_t run_end = crafted.size() + (headers * 30) + blanks;
    for (std::size_t header = 0; header < headers; ++header) {
      // The longest name belongs to a block's first header: 1092 * 30 + 32768 - 30 = 65,498, which
      // still fits the 16-bit length field.
      const auto length = static_cast<std::uint16_t>(run_end - crafted.size() - 30);
      append(crafted, concat("PK\3\4", Bytes(22), little_endian(length), Bytes(2)));
    }
    append(crafted, std::string(blanks, ' '));
  }
  append(crafted, zip_entry("late.exe" + std::string(3000, ' ')));
  EXPECT_EQ(scan(crafted), Markers{"ENTRY:late.exe"});

  // Names that end inside one run, at its end, and past a character cut by the name's first byte.
  const std::string ideographic = "\u3000";
  EXPECT_EQ(scan(concat(zip_entry("a.exe" + ideographic + " " + ideographic), zip_entry("b.sh\t\n"))),
            (Markers{"ENTRY:a.exe", "ENTRY:b.sh"}));
  EXPECT_EQ(scan(zip_entry("c.exe" + ideographic.substr(0, 2))), Markers{});
}

TEST(QrImage, APictureThatDeclaresBillionsOfPixelsIsNotDecoded) {
  const Bytes header = test::unhex("89504e470d0a1a0a 0000000d 49484452 00007000 00007000 0800000000 00000000");
  EXPECT_FALSE(decode_qr_image(header));
  EXPECT_FALSE(decode_qr_image(bytes_of("plain text")));
}

}  // namespace
}  // namespace tvq::ffi
