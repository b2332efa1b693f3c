// The AES transform against values computed independently: PBKDF2 by RFC 6070, whole
// entries by Python's hashlib.pbkdf2_hmac, hmac and the AES block of the cryptography
// package, with WinZip's counter written out by hand there.
#include "archiver/crypto/aes_crypto_transform.h"
#include "platform/memory_stream.h"
#include "tests/support/bytes.h"

#include <gtest/gtest.h>

namespace vorlune {
namespace {

using testing::FromHex;
using testing::ToHex;

struct TPbkdf2Vector {
  std::string password;
  std::string salt;
  int iterations;
  const char* derived;
};

TEST(Pbkdf2Test, Rfc6070Vectors) {
  using namespace std::string_literals;
  const TPbkdf2Vector vectors[] = {
      {"password", "salt", 1, "0C 60 C8 0F 96 1F 0E 71 F3 A9 B5 24 AF 60 12 06 2F E0 37 A6"},
      {"password", "salt", 2, "EA 6C 01 4D C7 2D 6F 8C CD 1E D9 2A CE 1D 41 F0 D8 DE 89 57"},
      {"password", "salt", 4096, "4B 00 79 01 B7 65 48 9A BE AD 49 D9 26 F7 21 D0 65 A4 29 C1"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3D 2E EC 4F E4 1C 84 9B 80 C8 D8 36 62 C0 E4 4A 8B 29 1A 96 4C F2 F0 70 38"},
      {"pass\0word"s, "sa\0lt"s, 4096, "56 FA 6A A7 55 48 09 9D CC 37 D7 F0 34 25 E0 C3"},
  };
  for (const TPbkdf2Vector& v : vectors) {
    const Bytes salt(v.salt.begin(), v.salt.end());
    const Bytes expected = FromHex(v.derived);
    EXPECT_EQ(ToHex(Pbkdf2HmacSha1(v.password, salt, v.iterations, expected.size())), v.derived)
        << v.password << " " << v.iterations;
  }
}

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return bytes;
}

struct TEntryVector {
  const char* name;
  int keyBits;
  std::string password;
  const char* salt;
  std::size_t size; // of Pattern(size)
  const char* verifier;
  const char* cipherStart; // the first encrypted bytes, up to 17
  const char* code;
};

const TEntryVector EntryVectors[] = {
    // 17 bytes: counter values 1 and 2, the last byte from the second key-stream block.
    {"Aes128SeventeenBytes", 128, "password", "A1 B2 C3 D4 E5 F6 07 18", 17, "61 89",
     "7A 08 9D 9B 2F 1F CB F1 CF 0D 4D C8 4D C9 5C 4D 0A", "82 B1 FE D3 7C 88 DC F8 19 F1"},
    {"Aes192Empty", 192, "Vorlune", "01 02 03 04 05 06 07 08 09 0A 0B 0C", 0, "0F DF", "",
     "71 CE 2A 31 30 3F D3 FC B8 FA"},
    // Longer than the key stream made ahead at once; the code covers every encrypted byte.
    {"Aes256FiveThousandBytes", 256, "s3cret pass",
     "F0 E1 D2 C3 B4 A5 96 87 78 69 5A 4B 3C 2D 1E 0F", 5000, "0C D3",
     "AF E7 41 C9 7E D3 4C CC 97 8C 12 8B BC BF 51 AB 9E", "1C 14 F4 B6 4C 29 14 E5 53 3E"},
    // A password far longer than a key derivation's buffer might hold: every byte counts.
    {"Aes256PasswordOf40000Bytes", 256,
     [] {
       std::string password;
       for (int i = 0; i < 10000; ++i)
         password += "long";
       return password;
     }(),
     "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF", 17, "1C E2",
     "26 12 0F 86 35 81 45 7C 50 71 9A 41 37 99 CC E5 1B", "5B C1 A4 5B D3 B3 81 9B 4E 77"},
};

// A transform set up for an entry whose stored data starts with `salt` and `verifier`. It
// also encrypts with that salt (writing draws one at random): the counter and the HMAC do
// not depend on the mode.
std::unique_ptr<TAESCryptoTransform> ReadingTransform(const TEntryVector& v) {
  auto transform = std::make_unique<TAESCryptoTransform>(v.keyBits, 8);
  transform->SetMode(TVZCryptoTransform::tmDecrypt);
  platform::TMemoryStream header;
  const Bytes bytes = FromHex(std::string(v.salt) + " " + v.verifier);
  header.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  header.SetPosition(0);
  EXPECT_TRUE(transform->ReadEncryptionHeader(header));
  return transform;
}

// Runs `apply` over `data` in pieces of the sizes given, round robin.
template <typename Apply>
void InPieces(Bytes& data, const std::vector<std::size_t>& pieces, Apply apply) {
  for (std::size_t at = 0, i = 0; at < data.size(); ++i) {
    const std::size_t count = std::min(pieces[i % pieces.size()], data.size() - at);
    apply(data.data() + at, count);
    at += count;
  }
}

void PrintTo(const TEntryVector& v, std::ostream* out) {
  *out << v.name;
}

class AesEntryVectorTest : public ::testing::TestWithParam<TEntryVector> {};

TEST_P(AesEntryVectorTest, EncryptsAndDecryptsInAnyPieces) {
  const TEntryVector& v = GetParam();
  const std::vector<std::vector<std::size_t>> splits = {{v.size + 1}, {1}, {16, 1}, {5, 7, 3}};
  for (const auto& pieces : splits) {
    auto writer = ReadingTransform(v);
    ASSERT_TRUE(writer->CheckPasswordAes(v.password));
    Bytes data = Pattern(v.size);
    InPieces(data, pieces,
             [&](std::uint8_t* at, std::size_t n) { writer->EncryptRangeAes(at, n); });
    const std::size_t shown = std::min<std::size_t>(data.size(), 17);
    EXPECT_EQ(ToHex(Bytes(data.begin(), data.begin() + shown)), v.cipherStart) << pieces[0];
    EXPECT_EQ(ToHex(writer->AuthenticationCode()), v.code) << pieces[0];

    auto reader = ReadingTransform(v);
    ASSERT_TRUE(reader->CheckPasswordAes(v.password));
    InPieces(data, pieces,
             [&](std::uint8_t* at, std::size_t n) { reader->DecryptRangeAes(at, n); });
    EXPECT_EQ(data, Pattern(v.size));
    platform::TMemoryStream code;
    const Bytes codeBytes = FromHex(v.code);
    code.WriteBuffer(codeBytes.data(), static_cast<std::int64_t>(codeBytes.size()));
    code.SetPosition(0);
    ASSERT_TRUE(reader->ReadAuthenticationCode(code));
    EXPECT_FALSE(reader->AuthenticationFails());
  }
}

TEST_P(AesEntryVectorTest, VerificationValueRefusesAnotherPassword) {
  auto transform = ReadingTransform(GetParam());
  EXPECT_FALSE(transform->CheckPasswordAes(GetParam().password + "x"));
  EXPECT_TRUE(transform->CheckPasswordAes(GetParam().password));
}

INSTANTIATE_TEST_SUITE_P(Vectors, AesEntryVectorTest, ::testing::ValuesIn(EntryVectors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AesCryptoTransformTest, WritingMakesAFreshSaltAndTheExtraField) {
  const struct {
    int keyBits;
    std::size_t headerSize;
    const char* field;
  } cases[] = {{128, 10, "01 99 07 00 02 00 'AE' 01 08 00"},
               {192, 14, "01 99 07 00 02 00 'AE' 02 08 00"},
               {256, 18, "01 99 07 00 02 00 'AE' 03 08 00"}};
  for (const auto& c : cases) {
    TAESCryptoTransform first(c.keyBits, 8), second(c.keyBits, 8);
    first.SetTransformPassword("pw");
    second.SetTransformPassword("pw");
    EXPECT_EQ(first.EncryptionHeaderBytes().size(), c.headerSize);
    EXPECT_NE(first.EncryptionHeaderBytes(), second.EncryptionHeaderBytes());
    Bytes field;
    EncodeExtraFields({first.AesExtraField()}, field);
    EXPECT_EQ(field, FromHex(c.field));
  }
}

} // namespace
} // namespace vorlune
