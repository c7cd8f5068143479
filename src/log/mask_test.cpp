/*
 * Pins down which bytes of a payload or a line become *** and which must survive. Rows of free
 * text go through mask_secrets_text and are compared whole, so a mask that takes one character too
 * many or too few fails. Parsed payloads go through mask_secrets and has_secret, and the last test
 * covers text_for_log, where masking meets cutting and their order shows in the byte counts.
 */
#include "log/mask.h"

#include <gtest/gtest.h>

namespace nalvo::log {
namespace {

using Json = nlohmann::json;

struct TextCase {
  std::string in;
  std::string out;
};

TEST(Mask, SecretsAreMaskedInPayloadsAndText) {
  // maxTokens has to keep its number although its name contains a secret word. sk-2 sits under the
  // plain name "value" and is masked because the "key" member beside it names a secret.
  auto masked = mask_secrets(Json::parse(
      R"({"apiKey":"sk-1","nested":[{"access_token":"t","Authorization":"Bearer x"}],"password":"p","model":"m",
          "maxTokens":4096,"key":"apiKey","value":"sk-2","client-secret":"s"})"));
  EXPECT_EQ(masked, Json::parse(R"({"apiKey":"***","nested":[{"access_token":"***","Authorization":"***"}],"password":"***",
                                   "model":"m","maxTokens":4096,"key":"apiKey","value":"***","client-secret":"***"})"));
  // The same pair with a harmless name: "value" alone is no secret word, so dark stays.
  auto plain = mask_secrets(Json::parse(R"({"key":"theme","value":"dark"})"));
  EXPECT_EQ(plain["value"], "dark");
  // The scheme word Bearer stays readable and only what follows it is masked. Quotes around a
  // value survive too, and the plural "tokens" is not taken for "token".
  for (const auto& c : std::vector<TextCase>{{"apiKey=sk-123 here", "apiKey=*** here"},
                                             {R"(got {"token":"abc","x":1})", R"(got {"token":"***","x":1})"},
                                             {"Authorization: Bearer abc.def", "Authorization: Bearer ***"},
                                             {"send Bearer abc now", "send Bearer *** now"},
                                             {"password : 'hunter2'", "password : '***'"},
                                             {"no secrets, tokens counted: 5", "no secrets, tokens counted: 5"},
                                             {"plain text", "plain text"}}) {
    // EXPECT lets the remaining rows run after a mismatch, and the streamed input tells which row
    // it was.
    EXPECT_EQ(mask_secrets_text(c.in), c.out) << c.in;
  }
}

// Words in any case and at odd places (right after a letter that could begin
// another word, at the very end, with nothing after the separator).
TEST(Mask, SecretsAtOddPlaces) {
  // Masked values end at different stops: the space in "x y", the semicolon after a=b, the closing
  // quote of 's3'. A separator with no value right behind it, as in "token= ,x", gets no mask.
  // ttoken=x catches a search that fails on the first t and then steps over the second, where the
  // word really starts. The passwd row checks that bytes above 0x7F do not end a value.
  for (const auto& c : std::vector<TextCase>{{"ToKeN=abc", "ToKeN=***"},
                                             {"API-KEY: x y", "API-KEY: *** y"},
                                             {"ttoken=x", "ttoken=***"},
                                             {"bbearer x", "bbearer ***"},
                                             {"x bearer", "x bearer"},
                                             {"token=", "token="},
                                             {"token= ,x", "token= ,x"},
                                             {"Cookie:a=b; c", "Cookie:***; c"},
                                             {"AUTHORIZATION: basic dXNlcg== rest", "AUTHORIZATION: basic *** rest"},
                                             {"secretKey='s3' ok", "secretKey='***' ok"},
                                             {"passwd=\xc3\xa9t\xc3\xa9 fin", "passwd=*** fin"},
                                             {"tokenize it", "tokenize it"},
                                             {"apikey", "apikey"}})
    EXPECT_EQ(mask_secrets_text(c.in), c.out) << c.in;
}

// JSON text inside a string or a line (an engine echoing the request line it
// got, a payload member holding a JSON document, a line cut short), at any
// depth of quoting: a secret "key" masks its "value", before or after it, and
// a quoted secret is masked whole.
TEST(Mask, SecretsInsideJsonText) {
  // The mask replaces a string's content but not its quotes, so escaped quotes keep their
  // backslashes. A number or an object has no quotes to keep: 12345 becomes a bare ***, so the
  // result need not be valid JSON. The escaped quotes around 7 do not end their value, and a line
  // cut short is masked to its end. "monkey" must not count as "key", though it ends in it.
  for (const auto& c : std::vector<TextCase>{
           {R"({"key":"apiKey","value":"sk-live-1"})", R"({"key":"apiKey","value":"***"})"},
           {R"(echo {"method":"setConfig","params":{"key":"apiKey","value":"sk-1"}} ok)",
            R"(echo {"method":"setConfig","params":{"key":"apiKey","value":"***"}} ok)"},
           {"{ \"key\" : \"api_key\" ,\n  \"value\" : \"sk 2\" }", "{ \"key\" : \"api_key\" ,\n  \"value\" : \"***\" }"},
           {R"({"value":"sk-3","key":"Token"})", R"({"value":"***","key":"Token"})"},
           {R"({"value": 12345, "key": "password"})", R"({"value": ***, "key": "password"})"},
           {R"({"key":"openai_api_key","value":{"a":"b","c":[1]}},"n":1)", R"({"key":"openai_api_key","value":***},"n":1)"},
           {R"({"value":"abc token=def","key":"apiKey"})", R"({"value":"***","key":"apiKey"})"},
           {R"({"key":"apiKey","value":"sk-\"7\" x"})", R"({"key":"apiKey","value":"***"})"},
           {R"(line {\"key\":\"apiKey\",\"value\":\"sk-4\"} end)", R"(line {\"key\":\"apiKey\",\"value\":\"***\"} end)"},
           {R"({\\\"key\\\":\\\"apiKey\\\",\\\"value\\\":\\\"sk-5\\\"})", R"({\\\"key\\\":\\\"apiKey\\\",\\\"value\\\":\\\"***\\\"})"},
           {R"({\"apiKey\":\"sk-6\",\"n\":1})", R"({\"apiKey\":\"***\",\"n\":1})"},
           {R"({"password":"two words"})", R"({"password":"***"})"},
           {R"({"Authorization":"Bearer abc def"})", R"({"Authorization":"Bearer ***"})"},
           {R"(cut {"key":"apiKey","value":"sk-8)", R"(cut {"key":"apiKey","value":"***)"},
           // No secret: left as it is.
           {R"({"key":"theme","value":"dark"})", R"({"key":"theme","value":"dark"})"},
           {R"({"monkey":"apiKey","value":"v"})", R"({"monkey":"apiKey","value":"v"})"},
           {R"({"key":"token","value":null})", R"({"key":"token","value":null})"},
           {R"({"key":"apiKey"})", R"({"key":"apiKey"})"},
       }) {
    EXPECT_EQ(mask_secrets_text(c.in), c.out) << c.in;
  }
  // A payload member that holds the echoed line.
  Json payload = {{"message", R"(received {"key":"apiKey","value":"sk-9"})"}, {"n", 1}};
  // has_secret has to agree with mask_secrets even when the secret sits in text within a string,
  // since a false here means the payload is shown as it is.
  EXPECT_TRUE(has_secret(payload));
  EXPECT_EQ(mask_secrets(payload)["message"], R"(received {"key":"apiKey","value":"***"})");
  EXPECT_FALSE(has_secret(Json{{"message", R"({"key":"theme","value":"dark"})"}}));
}

// The 1024-byte limit applies to the masked text, while the note counts the bytes of the original.
// Where the limit falls inside a character the cut moves back: after 1023 x and a two-byte letter,
// 1023 bytes are kept.
TEST(Mask, TextIsMaskedThenCut) {
  const std::string secret(40, 'S');
  // Unmasked this is 1000 + 7 + 40 = 1047 bytes and would be cut; masked it is 1010 and comes out
  // whole.
  EXPECT_EQ(text_for_log(std::string(1000, 'x') + " token=" + secret), std::string(1000, 'x') + " token=***");
  // Masked this is 1021 + 7 + 3 = 1031 bytes, so the cut keeps just " to" of the key. The note
  // says 1068, which is 1021 + 7 + 40.
  EXPECT_EQ(text_for_log(std::string(1021, 'x') + " token=" + secret),
            std::string(1021, 'x') + " to... (cut, 1068 bytes in all)");
  // Never inside a character.
  EXPECT_EQ(text_for_log(std::string(1023, 'x') + "\xc3\xa9" + "tail"),
            std::string(1023, 'x') + "... (cut, 1029 bytes in all)");
}

}  // namespace
}  // namespace nalvo::log
