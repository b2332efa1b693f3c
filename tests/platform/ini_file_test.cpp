#include "platform/exceptions.h"
#include "platform/ini_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vorlune::platform {
namespace {

using testing::ReadFile;
using testing::TempDir;

TEST(IniFile, ReadsTheWayTheProfileFunctionsDo) {
  const TempDir dir;
  TIniFile ini(dir.Write("s.ini", "; comment\r\n[Other]\r\nA=other\r\n[backup]\r\n"
                                  "  a =  spaced value  \r\nQuoted=\"kept \"\r\nHex=0x1F\r\n"
                                  "Neg=-12\r\nBad=12x\r\nBig=99999999999\r\nShort=0x\r\n"));
  EXPECT_EQ(ini.ReadString("Backup", "A", "-"), "spaced value");
  EXPECT_EQ(ini.ReadString("Backup", "quoted", "-"), "kept ");
  EXPECT_EQ(ini.ReadString("Backup", "Missing", "-"), "-");
  EXPECT_EQ(ini.ReadString("Nowhere", "A", "-"), "-");
  struct Case {
    const char* key;
    std::int32_t value;
  };
  for (const Case c : {Case{"Hex", 31}, Case{"Neg", -12}, Case{"Bad", 7}, Case{"Big", 7},
                       Case{"Short", 7}, Case{"Missing", 7}})
    EXPECT_EQ(ini.ReadInteger("Backup", c.key, 7), c.value) << c.key;
  EXPECT_TRUE(ini.ReadBool("Backup", "Hex", false));
  EXPECT_FALSE(TIniFile(dir.File("none.ini")).ReadBool("Backup", "Auto", false));
}

TEST(IniFile, WritesInPlaceAndAddsWhatIsMissing) {
  const TempDir dir;
  TIniFile ini(dir.Write("s.ini", "[Backup]\nFile=old\n\n[Other]\nX=1\n"));
  ini.WriteString("backup", "FILE", "new");
  ini.WriteInteger("Backup", "Type", 1);
  ini.WriteBool("Third", "Auto", true);
  EXPECT_EQ(ReadFile(dir.File("s.ini")),
            "[Backup]\nFILE=new\nType=1\n\n[Other]\nX=1\n[Third]\nAuto=1\n");
  TIniFile fresh(dir.File("new.ini"));
  fresh.WriteString("Backup", "Directory", "/a b");
  EXPECT_EQ(fresh.ReadString("Backup", "Directory", ""), "/a b");
}

TEST(IniFile, AReadOnlyFileRefusesWrites) {
  const TempDir dir;
  TIniFile ini(dir.Write("s.ini", "[Backup]\n"));
  chmod(ini.FileName().c_str(), 0444);
  EXPECT_THROW(ini.WriteString("Backup", "File", "x"), EOSError);
  EXPECT_EQ(ReadFile(ini.FileName()), "[Backup]\n");
}

} // namespace
} // namespace vorlune::platform
