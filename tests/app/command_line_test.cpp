// The command-line tool, run as a user runs it.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace ferrotape {
namespace {

using test::Bytes;

const Bytes kImage = test::hex(
    "55 3C 00 0F 41 20 20 20 20 20 20 20 00 00 00 00 00 00 00 30 55"
    "55 3C FF 00 FF 55");

struct CommandLineTest : ::testing::Test {
  // Runs the tool with standard input from /dev/null (not a terminal); stdout only.
  int run(const std::string& args, std::string* out = nullptr, bool captureStderr = false) {
    std::string cmd = test::ferrotapeBinary() + " " + args + " </dev/null";
    cmd += captureStderr ? " 2>&1" : " 2>/dev/null";
    return test::runCommand(cmd, out);
  }
  test::TempDir dir;
};

TEST_F(CommandLineTest, UsageErrorsExitWith64AndOneLineOnStandardError) {
  for (const char* args : {"", "--bogus", "-x alice-k7-to-wav f", "no-such-conversion f",
                           "alice-k7-to-wav", "699 f", "725 f"}) {
    std::string out;
    EXPECT_EQ(run(args, &out, true), 64) << args;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << args << ": " << out;
    EXPECT_EQ(out.rfind("ferrotape: ", 0), 0u) << out;
  }
}

TEST_F(CommandLineTest, HelpVersionAndListExitZero) {
  std::string out;
  EXPECT_EQ(run("--help", &out), 0);
  EXPECT_NE(out.find("Usage: ferrotape [options] CONVERSION FILE..."), std::string::npos);
  out.clear();
  EXPECT_EQ(run("-h", &out), 0);
  EXPECT_NE(out.find("--invert-phase"), std::string::npos);
  out.clear();
  EXPECT_EQ(run("--version", &out), 0);
  EXPECT_EQ(out.rfind("ferrotape ", 0), 0u);
  out.clear();
  EXPECT_EQ(run("--list", &out), 0);
  EXPECT_NE(out.find("706   Alice     k7>wav      alice-k7-to-wav"), std::string::npos) << out;
  EXPECT_NE(out.find("712   Hector    r\xC3\xA9serv\xC3\xA9     (not available)"),
            std::string::npos)
      << out;
}

TEST_F(CommandLineTest, PlaysAnImageAndShowsTheLogAsUtf8) {
  test::writeFile(dir.file("t.k7"), kImage);
  std::string out;
  EXPECT_EQ(run("alice-k7-to-wav " + dir.file("t.k7"), &out), 0);
  EXPECT_EQ(out,
            "\nDebut de conversion cassette Alice : k7 ---> wav\n"
            "Nom du fichier \xC3\xA0 convertir : t\n"
            "\nFichier : A       \n"
            "Bloc 00 : long=0f checksum lue=30 calcul\xC3\xA9"
            "e=30\n"
            "Bloc FF : long=00 checksum lue=ff calcul\xC3\xA9"
            "e=ff\n"
            "\nConversion terminee sans erreur\n");
  EXPECT_GT(test::readFile(dir.file("t.wav")).size(), 88244u);
}

TEST_F(CommandLineTest, ExistingOutputIsKeptWithoutATerminalAndReplacedWithYes) {
  test::writeFile(dir.file("t.k7"), kImage);
  test::writeFile(dir.file("t.wav"), test::hex("01 02 03"));
  std::string out;
  EXPECT_EQ(run("706 " + dir.file("t.k7"), &out), 2);
  EXPECT_NE(out.find("Conversion abandonnee par l'utilisateur"), std::string::npos);
  EXPECT_EQ(test::readFile(dir.file("t.wav")), test::hex("01 02 03"));

  EXPECT_EQ(run("-n 706 " + dir.file("t.k7")), 2);
  EXPECT_EQ(test::readFile(dir.file("t.wav")), test::hex("01 02 03"));

  EXPECT_EQ(run("--yes 706 " + dir.file("t.k7")), 0);
  EXPECT_GT(test::readFile(dir.file("t.wav")).size(), 88244u);
}

TEST_F(CommandLineTest, EachFileInTurnAndTheWorstOutcomeDecidesTheExitStatus) {
  test::writeFile(dir.file("good.k7"), kImage);
  test::writeFile(dir.file("bad.k7"), test::hex("55 3C 01 00 01 55"));  // data block first
  std::string out;
  EXPECT_EQ(run("706 " + dir.file("good.k7") + " " + dir.file("bad.k7") + " " + dir.file("none.k7"),
                &out),
            2);
  EXPECT_TRUE(test::fileExists(dir.file("good.wav")));
  EXPECT_TRUE(test::fileExists(dir.file("bad.wav")));
  EXPECT_NE(out.find("Erreur dans l'entete de bloc : type inattendu"), std::string::npos);
  EXPECT_NE(out.find("Erreur d'ouverture du fichier en entree"), std::string::npos);
}

TEST_F(CommandLineTest, RunEndingWithCountedErrorsExitsWithOne) {
  // A listing line too long for the machine is left out and counted.
  test::writeFile(dir.file("prog.txt"), "10 PRINT \"" + std::string(300, 'A') + "\"\n20 END\n");
  std::string out;
  EXPECT_EQ(run("alice-txt-to-k7 " + dir.file("prog.txt"), &out), 1);
  EXPECT_NE(out.find("Conversion terminee avec des erreurs"), std::string::npos) << out;
  EXPECT_TRUE(test::fileExists(dir.file("prog.k7")));
}

TEST_F(CommandLineTest, UnboundSelectionIsAbandoned) {
  std::string out;
  EXPECT_EQ(run("712 " + dir.file("x"), &out), 2);
  EXPECT_EQ(out, "\nSelectionnez un type de conversion\n");
}

}  // namespace
}  // namespace ferrotape
