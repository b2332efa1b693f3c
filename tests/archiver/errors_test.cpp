#include "archiver/errors.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace vorlune {
namespace {

using platform::WideString;

class Named : public platform::TComponent {
public:
  explicit Named(const std::string& name) { SetName(name); }
};

TEST(ErrorMapTest, EveryPlaceMapsToItsMessage) {
  // Message number -> the places that raise it.
  const std::map<int, std::set<int>> places = {
      {0, {0}},
      {1, {1, 2, 3, 4, 7, 16, 21, 24}},
      {2, {5}},
      {3, {6}},
      {4, {8}},
      {5, {9, 10, 29}},
      {6, {11, 12, 15, 18, 30, 31, 38, 42, 53, 54}},
      {7, {13, 14}},
      {8, {17}},
      {9, {19, 23}},
      {10, {20}},
      {11, {22, 25}},
      {12, {33}},
      {13, {26}},
      {14, {27}},
      {15, {28}},
      {16, {32}},
      {17, {34}},
      {18, {35}},
      {19, {36}},
      {20, {37}},
      {21, {39}},
      {22, {40}},
      {23, {41, 43}},
      {24, {44, 45}},
      {25, {46}},
      {26, {47}},
      {27, {48, 57}},
      {28, {49}},
      {29, {50}},
      {30, {51}},
      {31, {52}},
      {32, {55}},
      {33, {56}},
      {34, {58, 59}},
      {35, {60}},
      {36, {61}},
      {37, {62}},
      {38, {63}},
      {39, {64}},
      {40, {65}},
      {41, {66}},
      {42, {67}},
      {43, {68}},
  };
  int covered = 0;
  for (const auto& [code, natives] : places) {
    for (int native : natives) {
      EXPECT_EQ(ErrorCodeOf(native), code) << "NativeError " << native;
      EXPECT_EQ(EVZException(static_cast<TVZNativeError>(native), nullptr).ErrorCode(), code);
      ++covered;
    }
  }
  EXPECT_EQ(covered, 69);
  for (std::size_t i = 0; i < NativeErrorMap.size(); ++i)
    EXPECT_EQ(NativeErrorMap[i].first, static_cast<int>(i)) << "map is in ascending order";
}

TEST(ErrorMapTest, MessagesKeepTheirTexts) {
  EXPECT_STREQ(ErrorMessages[36], "File name is too long: \r\n\"%s\"");
  EXPECT_STREQ(ErrorMessages[20],
               "Archive is open. You should close it beore performing this operation.");
}

TEST(EVZExceptionTest, ComposesTheMessage) {
  Named archiver("Archiver");
  Named unnamed("");
  struct Case {
    EVZException error;
    int code;
    const char* message;
  } cases[] = {
      {EVZException::CreateFmt(neArchiveNotFound, {WideString(u"C:/backup/data.zip")}, &archiver),
       6, "Archiver: File \"C:/backup/data.zip\" not found - Native error: 00012"},
      {EVZException(neArchiveNotOpen, &archiver), 7,
       "Archiver: Archive is not open - Native error: 00013"},
      {EVZException(neMultipleBatches, nullptr), 37,
       "Multiple transactions are not supported for multi-volume archives - Native error: "
       "00062"},
      {EVZException(neArchiveNotOpen, &unnamed), 7, "Archive is not open - Native error: 00013"},
      {EVZException(static_cast<TVZNativeError>(99), nullptr), 0,
       "Unknown error - Native error: 00099"},
      {EVZException(static_cast<TVZNativeError>(123456), nullptr), 0,
       "Unknown error - Native error: 123456"},
      {EVZException(neCompressionMode, &archiver), 2,
       "Archiver: Invalid compression mode. Mode must be in [0-9] range - Native error: 00005"},
      {EVZException(neVolumeCancelled, nullptr), 24,
       "Cannot open archive file. Opening aborted or invalid file - Native error: 00045"},
      {EVZException(neVolumeSetDamaged, nullptr), 24,
       "Cannot open archive file. Opening aborted or invalid file - Native error: 00044"},
      // Create leaves the markers of a template as they stand.
      {EVZException(neCompressedSizeMismatch, nullptr), 17,
       "Invalid compressed size, rfs.size = %d, count = %d - Native error: 00034"},
      {EVZException::CreateFmt(neCompressedSizeMismatch,
                               {std::int64_t{5000000000}, std::int64_t{-1}}, nullptr),
       17, "Invalid compressed size, rfs.size = 5000000000, count = -1 - Native error: 00034"},
      {EVZException::CreateFmt(neNameTooLong, {WideString(u"d/\u00e9t\u00e9.txt")}, &archiver), 36,
       "Archiver: File name is too long: \r\n\"d/\xc3\xa9t\xc3\xa9.txt\" - Native error: 00061"},
      // Arguments the template does not use are ignored.
      {EVZException::CreateFmt(neArchiveNotOpen, {std::int64_t{1}}, nullptr), 7,
       "Archive is not open - Native error: 00013"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.ErrorCode(), c.code) << c.message;
    EXPECT_STREQ(c.error.what(), c.message);
    EXPECT_EQ(c.error.HelpContext(), 0);
  }
  EXPECT_EQ(cases[0].error.NativeError(), neArchiveNotFound);
}

// The reason follows the message of the number, which stays as it is; a path the message
// names already is not said again.
TEST(EVZExceptionTest, AppendsTheReasonAfterTheNumber) {
  Named archiver("Archiver");
  const struct {
    EVZException error;
    const char* message;
    int systemError;
    const char* path;
  } cases[] = {
      {EVZException::CreateFmt(neCannotCreateFile, {WideString(u"/out/a.txt")}, &archiver,
                               TVZFailureReason::System(EISDIR, u"/out/a.txt")),
       "Archiver: Cannot create file \"/out/a.txt\" - Native error: 00019: Is a directory", EISDIR,
       "/out/a.txt"},
      {EVZException(neWriteError, nullptr, TVZFailureReason::System(ENOSPC, u"/d/x.zip")),
       "Write to stream error - Native error: 00046: /d/x.zip: No space left on device", ENOSPC,
       "/d/x.zip"},
      {EVZException::CreateFmt(neCannotCreateFile, {WideString(u"../up.txt")}, nullptr,
                               TVZFailureReason::Refusal("the name leads out of the destination")),
       "Cannot create file \"../up.txt\" - Native error: 00019: the name leads out of the "
       "destination",
       0, ""},
      {EVZException::CreateFmt(
           neCannotCreateDirectory, {WideString(u"/out/f/sub")}, nullptr,
           TVZFailureReason::Of(platform::EOSError("Cannot create directory", "/out/f", ENOTDIR))),
       "Cannot create directory \"/out/f/sub\" - Native error: 00020: /out/f: Not a directory",
       ENOTDIR, "/out/f"},
      {EVZException(neEntryDataInvalid, nullptr,
                    TVZFailureReason::Of(platform::EStreamError("Stream read error"))),
       "Invalid size or check sum of file or unsupported compression format - Native error: "
       "00008: Stream read error",
       0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.error.what(), c.message);
    EXPECT_EQ(c.error.SystemError(), c.systemError) << c.message;
    EXPECT_EQ(c.error.Path(), c.path) << c.message;
  }
  EVZException named = cases[0].error;
  EXPECT_EQ(named.Entry(), u"");
  named.SetEntry(u"a.txt");
  EXPECT_EQ(named.Entry(), u"a.txt");
  EXPECT_STREQ(named.what(), cases[0].message);
}

TEST(EVZExceptionTest, IsAPlatformException) {
  try {
    throw EVZException(neArchiveNotOpen, nullptr);
  } catch (const platform::Exception& e) {
    EXPECT_EQ(dynamic_cast<const EVZException&>(e).NativeError(), neArchiveNotOpen);
  }
}

} // namespace
} // namespace vorlune
