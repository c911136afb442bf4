// Both listing conversions refuse a listing without a numbered line alike: same status, same
// message, no image left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/conversions.h"
#include "core/status_table.h"
#include "support/test_support.h"

namespace ferrotape {
namespace {

struct Listing {
  const char* name;
  std::string text;
};

TEST(EmptyListing, IsRefusedTheSameWayByBothListingConversions) {
  const Listing listings[] = {
      {"empty file", ""},
      {"blank lines only", "\r\n\r\n"},
      {"spaces and a lone line feed", "   \n"},
      {"unnumbered line", "PRINT\n"},
  };
  // 707: Alice listing to ALK7; 703: BASICODE listing to image.
  for (int selection : {707, 703}) {
    for (const Listing& l : listings) {
      test::TempDir dir;
      test::RecordingHost host;
      test::writeFile(dir.file("prog.txt"), test::Bytes(l.text.begin(), l.text.end()));
      ConversionContext ctx;
      ctx.host = &host;
      ctx.sourceDirectory = dir.path();
      auto r = runConversion(ctx, selection, dir.file("prog.txt"), ConversionOptions{});
      EXPECT_EQ(r, status::kNoValidLine) << selection << " " << l.name;
      EXPECT_NE(host.joined(0).find("Erreur aucune ligne valide dans le fichier txt"),
                std::string::npos)
          << selection << " " << l.name << "\n"
          << host.joined(0);
      EXPECT_FALSE(std::filesystem::exists(dir.file("prog.k7"))) << selection << " " << l.name;
    }
  }
}

// A single numbered line is a program for both.
TEST(EmptyListing, OneNumberedLineIsAProgramForBoth) {
  for (int selection : {707, 703}) {
    test::TempDir dir;
    test::RecordingHost host;
    const std::string text = "10 PRINT\n";
    test::writeFile(dir.file("prog.txt"), test::Bytes(text.begin(), text.end()));
    ConversionContext ctx;
    ctx.host = &host;
    ctx.sourceDirectory = dir.path();
    auto r = runConversion(ctx, selection, dir.file("prog.txt"), ConversionOptions{});
    EXPECT_EQ(r, status::kEndOfInput) << selection << "\n" << host.joined(0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("prog.k7"))) << selection;
  }
}

}  // namespace
}  // namespace ferrotape
