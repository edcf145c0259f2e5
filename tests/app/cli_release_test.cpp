// A station that names release keys programs only a release signed with one of them: the
// manifest SHA256SUMS beside the settings lists the settings and the images by SHA-256, and
// SHA256SUMS.sig is its ECDSA P-256 signature. Keys and signatures are made here by the openssl
// tool. Every refusal comes before any device is touched.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware_generator.h"
#include "tests/app/cli_digest.h"
#include "tests/app/cli_fixture.h"

namespace {

using namespace cli_test;

// The redirect hides openssl's chatter, so the failure message prints the command itself. A failed
// ASSERT returns from this helper only: the test is marked failed, but its caller goes on to the
// next step.
void Shell(const std::string& command) {
  ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
}

// Binary mode keeps the bytes exactly as given, which matters because digests and signatures are
// taken over them. The temporary stream closes at the end of the statement, so a command run next
// reads the whole file.
void Write(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

class CliReleaseTest : public CliTest {
 public:
  // The table's rows make their release through these.
  using CliTest::firmware_;
  using CliTest::folder_;

 protected:
  // Runs before each test, so all rows of the table share one pair of keys, while the release
  // files are made anew for each row.
  void SetUp() override {
    CliTest::SetUp();
    for (const char* key : {"k1", "k2"}) {
      const fs::path secret = folder_ / (std::string(key) + ".pem");
      // With -noout the file holds the private key alone, without a block of curve parameters
      // before it.
      Shell("openssl ecparam -name prime256v1 -genkey -noout -out '" + secret.string() + "'");
      Shell("openssl ec -in '" + secret.string() + "' -pubout -out '" +
            (folder_ / (std::string(key) + ".pub.pem")).string() + "'");
    }
    // The settings name the firmware beside them.
    settings_ = WriteSettings();
  }

 public:
  // The manifest of `lines` ("<digest>  <name>"), signed with `key` into SHA256SUMS.sig.
  void Sign(const std::string& manifest, const std::string& key = "k1") {
    // The manifest must be on disk before openssl signs it. It is signed as given, malformed or
    // not, so a row can show a bad manifest refused although its signature is good.
    Write(folder_ / "SHA256SUMS", manifest);
    Shell("openssl dgst -sha256 -sign '" + (folder_ / (key + ".pem")).string() + "' -out '" +
          (folder_ / "SHA256SUMS.sig").string() + "' '" + (folder_ / "SHA256SUMS").string() + "'");
  }

  // The digest is taken at the time of the call: a file replaced later no longer matches its line.
  std::string Listed(const std::string& name, const fs::path& file) {
    return Sha256Of(ReadFile(file)) + "  " + name + "\n";
  }

  std::string GoodManifest() {
    return Listed("IAP.ini", settings_) + Listed("fw.bin", folder_ / "fw.bin");
  }

  // The station file naming `keys` (';' between them).
  fs::path Station(const std::string& keys) {
    const fs::path file = folder_ / "station.ini";
    // The rows name keys by bare file name, such as k1.pub.pem, which lies in the same folder as
    // this station file.
    Write(file, "[Station]\nName = Line 4\nReleaseKey = " + keys + "\n");
    return file;
  }

 protected:
  CliRun RunStation(const fs::path& station, const std::string& more = "") {
    return Run("--settings '" + settings_.string() + "' --simulate '" +
                   WriteScenario(BridgeScenario()).string() + "' --station '" + station.string() +
                   "' --record '" + (folder_ / "record.jsonl").string() + "' " + more,
               "FLASHLINK_SIM_CLOCK=virtual ");
  }

 public:
  // Read by GoodManifest and RunStation at each call, so a test may point it at other settings
  // before it runs the program.
  fs::path settings_;
};

TEST_F(CliReleaseTest, OnlyAReleaseSignedWithAStationKeyRuns) {
  struct Row {
    const char* name;
    // A function and not a finished release, because the table is built before the loop restores
    // the files that each release is made from.
    std::function<void(CliReleaseTest&)> make;  // the release as it is when the run starts
    std::string keys;                           // the station's ReleaseKey=
    int status;
    std::string said;  // in the refusal's reason, or the key that verified ("k1", "k2")
  };
  // The key name is captured by copy, since the parameter is gone when the loop calls the inner
  // function.
  const auto signedWith = [](const std::string& key) {
    return [key](CliReleaseTest& t) { t.Sign(t.GoodManifest(), key); };
  };
  const Row rows[] = {
      {"Good", signedWith("k1"), "k1.pub.pem", 0, "k1"},
      {"SecondOfTwoKeys", signedWith("k2"), "k1.pub.pem;k2.pub.pem", 0, "k2"},
      {"TwoKeysInOneFile",
       [](CliReleaseTest& t) {
         // The signature is made with the second key in the file, so reading just the first PEM
         // block would not pass this row.
         Write(t.folder_ / "both.pem",
               ReadFile(t.folder_ / "k1.pub.pem") + "\r\n" + ReadFile(t.folder_ / "k2.pub.pem"));
         t.Sign(t.GoodManifest(), "k2");
       },
       "both.pem", 0, "k2"},
      {"WrongKey", signedWith("k2"), "k1.pub.pem", 78, "does not verify with any of"},
      {"ManifestChangedAfterSigning",
       [](CliReleaseTest& t) {
         t.Sign(t.GoodManifest());
         // The added line lists nothing and changes no digest, so only the signature can give the
         // change away.
         std::ofstream(t.folder_ / "SHA256SUMS", std::ios::app) << "\n";
       },
       "k1.pub.pem", 78, "does not verify"},
      {"ImageReplacedAfterSigning",
       [](CliReleaseTest& t) {
         // Signing comes first, so the signature still verifies and only the image's digest is
         // wrong.
         t.Sign(t.GoodManifest());
         ASSERT_TRUE(flashlink::sim::WriteFile((t.folder_ / "fw.bin").string(),
                                               flashlink::sim::GenerateFirmware(2, 0, 99)));
       },
       "k1.pub.pem", 78, "is not the release's: its SHA-256 is"},
      {"FileNotInTheManifest", [](CliReleaseTest& t) { t.Sign(t.Listed("IAP.ini", t.settings_)); },
       "k1.pub.pem", 78, "(fw.bin) is not in the manifest"},
      {"DotDotName",
       [](CliReleaseTest& t) { t.Sign(t.GoodManifest() + std::string(64, 'a') + "  ../x.bin\n"); },
       "k1.pub.pem", 78, "leaves the manifest's folder"},
      {"AbsoluteName",
       [](CliReleaseTest& t) { t.Sign(t.GoodManifest() + std::string(64, 'a') + "  /etc/x\n"); },
       "k1.pub.pem", 78, "leaves the manifest's folder"},
      {"DriveLetterName",
       [](CliReleaseTest& t) { t.Sign(t.GoodManifest() + std::string(64, 'a') + " *C:\\x.bin\n"); },
       "k1.pub.pem", 78, "leaves the manifest's folder"},
      {"NameListedTwice",
       [](CliReleaseTest& t) {
         // The two names differ as text but mean the same file, and both lines carry the same
         // digest: a repeated name is refused even when its entries agree.
         t.Sign(t.GoodManifest() + t.Listed("./fw.bin", t.folder_ / "fw.bin"));
       },
       "k1.pub.pem", 78, "fw.bin is listed twice"},
      {"CrLfAndByteOrderMark",
       [](CliReleaseTest& t) {
         std::string manifest = "\xEF\xBB\xBF" + t.GoodManifest();
         // The insertion moves the line end to at + 1, so the search goes on from at + 2. In
         // "a\nb\n" the first line end moves from 1 to 2, and the search from 3 finds the next at
         // 4. From at + 1 it would find the same one forever.
         for (std::size_t at = manifest.find('\n'); at != std::string::npos;
              at = manifest.find('\n', at + 2)) {
           manifest.insert(at, "\r");
         }
         // Signed after the edits, so the signature covers the byte order mark and the carriage
         // returns too.
         t.Sign(manifest);
       },
       "k1.pub.pem", 0, "k1"},
      {"CosignBase64",
       [](CliReleaseTest& t) {
         t.Sign(t.GoodManifest());
         // The output goes to a file of its own, because openssl would otherwise overwrite the
         // signature it is reading; the rename then puts it in place.
         Shell("openssl base64 -in '" + (t.folder_ / "SHA256SUMS.sig").string() + "' -out '" +
               (t.folder_ / "sig.b64").string() + "'");
         fs::rename(t.folder_ / "sig.b64", t.folder_ / "SHA256SUMS.sig");
       },
       "k1.pub.pem", 0, "k1"},
      {"TruncatedSignature",
       [](CliReleaseTest& t) {
         t.Sign(t.GoodManifest());
         const std::string signature = ReadFile(t.folder_ / "SHA256SUMS.sig");
         // The length of a DER signature varies from one signing to the next, so the cut is at
         // half of its actual size.
         Write(t.folder_ / "SHA256SUMS.sig", signature.substr(0, signature.size() / 2));
       },
       "k1.pub.pem", 78, "SHA256SUMS.sig"},
      {"NoManifest", [](CliReleaseTest&) {}, "k1.pub.pem", 78, "SHA256SUMS"},
      {"NoSignature", [](CliReleaseTest& t) { Write(t.folder_ / "SHA256SUMS", t.GoodManifest()); },
       "k1.pub.pem", 78, "SHA256SUMS.sig"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Leftovers of the previous row must go, or NoManifest and NoSignature would find its files.
    // Removing a file that does not exist is no error.
    fs::remove(folder_ / "SHA256SUMS");
    fs::remove(folder_ / "SHA256SUMS.sig");
    fs::remove(folder_ / "record.jsonl");
    // Restores the image that an earlier row may have replaced. This must precede make, which
    // takes the digests.
    ASSERT_TRUE(flashlink::sim::WriteFile((folder_ / "fw.bin").string(), firmware_));
    row.make(*this);
    const fs::path station = Station(row.keys);
    // The verdict alone, then a run.
    const CliRun check = RunStation(station, "--check-release");
    EXPECT_EQ(check.status, row.status) << check.out << check.err;
    const CliRun run = RunStation(station);
    EXPECT_EQ(run.status, row.status) << run.out << run.err;
    const std::vector<std::string> lines = Lines(ReadFile(folder_ / "record.jsonl"));
    // Both runs name the same record file, so a single line also shows that --check-release writes
    // none.
    ASSERT_EQ(lines.size(), 1u);
    const nlohmann::json line = nlohmann::json::parse(lines[0]);
    if (row.status == 0) {
      EXPECT_EQ(line.at("success"), true);
      std::string der;
      const fs::path pub = folder_ / (row.said + ".pub.pem");
      // The expected key name is worked out apart from the program: the SHA-256 of the public key
      // in DER form. For "k2" it is taken from k2.pub.pem, which proves which of two keys
      // verified.
      Shell("openssl pkey -pubin -in '" + pub.string() + "' -outform DER -out '" +
            (folder_ / "key.der").string() + "'");
      EXPECT_EQ(line.at("release").at("key"), "SHA256:" + Sha256Of(ReadFile(folder_ / "key.der")));
      EXPECT_EQ(line.at("release").at("manifest_sha256"),
                Sha256Of(ReadFile(folder_ / "SHA256SUMS")));
      EXPECT_NE(check.out.find("signature verified with the key SHA256:"), std::string::npos)
          << check.out;
    } else {
      EXPECT_EQ(line.at("result"), "setup");
      EXPECT_NE(line.at("reason").get<std::string>().find(row.said), std::string::npos)
          << line.at("reason");
      EXPECT_NE(check.out.find("refused: "), std::string::npos) << check.out;
      EXPECT_EQ(ReadFile(folder_ / "dump" / "master.bin"), "");  // nothing was programmed
    }
  }
}

// Only the station's own file names keys: a ReleaseKey in the release's IAP.ini is noted and
// ignored, and a station without a key runs any release as before.
TEST_F(CliReleaseTest, AReleaseCannotNameItsOwnKey) {
  // The key named here is a real one, but no manifest is made. If the program took the key from
  // these settings, the run would be refused as in the NoManifest row, so status 0 shows that it
  // did not.
  settings_ = WriteSettings(
      "FW_FILE_PATH=" + (folder_ / "fw.bin").string() +
      "\r\nUpdate_FW=1\r\n[Station]\r\nReleaseKey=" + (folder_ / "k1.pub.pem").string() + "\r\n");
  const fs::path station = folder_ / "station.ini";
  Write(station, "[Station]\nName = Line 4\n");
  const CliRun run = RunStation(station);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const nlohmann::json line =
      nlohmann::json::parse(Lines(ReadFile(folder_ / "record.jsonl")).at(0));
  EXPECT_TRUE(line.at("release").is_null());
  // The notes are searched as serialized text, so the message may stand anywhere among them.
  EXPECT_NE(line.at("notes").dump().find("ReleaseKey in [Station] of the settings file is ignored"),
            std::string::npos)
      << line.at("notes");
}

}  // namespace
