#include "domain/redaction.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

void expect_cases(std::string (*function)(std::string_view), const std::vector<TextCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(function(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(RedactJsonSecrets, HidesEverySecretKeyAtAnyDepthAndWritesCompactJson) {
    expect_cases(
        redact_json_secrets,
        {
            {R"({"accessToken":"tok-1"})", R"({"accessToken":"[REDACTED]"})"},
            {R"({"ACCESSTOKEN":"tok-1","AccessToken":"tok-2"})",
             R"({"ACCESSTOKEN":"[REDACTED]","AccessToken":"[REDACTED]"})"},
            {R"({"refreshToken":"r","Authorization":"Bearer b","clientsecret":"c",)"
             R"("SfdxAuthUrl":"force://id::r@host","Set-Cookie":"sid=1"})",
             R"({"refreshToken":"[REDACTED]","Authorization":"[REDACTED]","clientsecret":"[REDACTED]",)"
             R"("SfdxAuthUrl":"[REDACTED]","Set-Cookie":"[REDACTED]"})"},
            // Whatever the value's type, it is replaced whole and not looked into.
            {R"({"refreshToken":{"nested":"r"},"set-cookie":["a","b"],"authorization":null})",
             R"({"refreshToken":"[REDACTED]","set-cookie":"[REDACTED]","authorization":"[REDACTED]"})"},
            {R"({"status":0,"result":{"other":[{"alias":"dev","accessToken":"tok-3"}]}})",
             R"({"status":0,"result":{"other":[{"alias":"dev","accessToken":"[REDACTED]"}]}})"},
            {R"([{"clientSecret":"c"},[{"accessToken":"t"}]])",
             R"([{"clientSecret":"[REDACTED]"},[{"accessToken":"[REDACTED]"}]])"},
            // The OAuth spellings are secrets too; look-alikes keep their values.
            {R"({"access_token":"t","Refresh_Token":"r","client_secret":"c"})",
             R"({"access_token":"[REDACTED]","Refresh_Token":"[REDACTED]","client_secret":"[REDACTED]"})"},
            {R"({"token":"kept","accessTokens":"kept","instance_url":"kept"})",
             R"({"token":"kept","accessTokens":"kept","instance_url":"kept"})"},
            // Pretty-printed output loses its indentation even without secrets.
            {"{\n  \"status\": 0,\n  \"result\": [\n    1,\n    2.5\n  ]\n}\n",
             R"({"status":0,"result":[1,2.5]})"},
            {"  \"just a string\"  ", R"("just a string")"},
            {"", ""},
        });
}

TEST(RedactJsonSecrets, TreatsTextThatIsNotOneJsonValueAsPlainText) {
    expect_cases(redact_json_secrets,
                 {
                     {R"({"accessToken":"tok-1")", R"({"accessToken":"[REDACTED]")"},
                     {"Warning: x\n{\"accessToken\": \"tok-1\"}",
                      "Warning: x\n{\"accessToken\": \"[REDACTED]\""},
                     {"{} {}", "{} {}"},
                 });
}

TEST(RedactSecretAssignments, ReplacesTheRestOfTheLineAfterASecretKey) {
    expect_cases(
        redact_secret_assignments,
        {
            {"accessToken: tok-1", R"(accessToken: "[REDACTED]")"},
            {"accessToken = tok-1 more words\nnext line",
             "accessToken = \"[REDACTED]\"\nnext line"},
            {R"("accessToken": "tok-1", "alias": "dev")", R"("accessToken": "[REDACTED]")"},
            {"'refreshToken'='r'", R"('refreshToken'="[REDACTED]")"},
            {"Authorization: Bearer tok-2\r\nHost: example",
             "Authorization: \"[REDACTED]\"\r\nHost: example"},
            {"SET-COOKIE:sid=1; Path=/", R"(SET-COOKIE:"[REDACTED]")"},
            {"clientSecret=c1\nsfdxAuthUrl=force://x::r@h",
             "clientSecret=\"[REDACTED]\"\nsfdxAuthUrl=\"[REDACTED]\""},
            {"prefix text accessToken\u00A0:\u3000tok",
             "prefix text accessToken\u00A0:\u3000\"[REDACTED]\""},
            {"accessToken without separator", "accessToken without separator"},
            {"access_token=t&refresh_token=r", "access_token=\"[REDACTED]\""},
            {"grant_type=refresh_token", "grant_type=refresh_token"},
            {"nothing secret here", "nothing secret here"},
        });
}

// Session ids and tokens that carry no secret key in front of them.
TEST(RedactSessionTokens, HidesBareSessionIdsAndTheTokenAfterEachSessionWord) {
    const std::string session = "00D5g000004abcdEAA!AQ4AQFz.vw_Kq1";
    expect_cases(
        redact_session_tokens,
        {
            {"session " + session + " expired", "session [REDACTED] expired"},
            // Org ids of 15 and 18 characters; an org id alone is no secret.
            {"00D5g000004abcd!AQ4", "[REDACTED]"},
            {"org 00D5g000004abcdEAA only", "org 00D5g000004abcdEAA only"},
            {"header Bearer eyJ0eXAi.abc-def_1/+= sent", "header Bearer [REDACTED] sent"},
            {"bearer\ttok, next", "bearer\t[REDACTED], next"},
            {"https://x.my.salesforce.com/secur/frontdoor.jsp?sid=tok-1&retURL=%2F",
             "https://x.my.salesforce.com/secur/frontdoor.jsp?sid=[REDACTED]&retURL=%2F"},
            {"Cookie: sid=tok-2; Path=/", "Cookie: sid=[REDACTED]; Path=/"},
            {"Cookie: a=b; SID=tok-3", "Cookie: a=b; SID=[REDACTED]"},
            {"X-SFDC-Session: tok-4\nnext", "X-SFDC-Session: [REDACTED]\nnext"},
            {"x-sfdc-session:" + session, "x-sfdc-session:[REDACTED]"},
            {R"({"m":"Bearer tok-5"})", R"({"m":"Bearer [REDACTED]"})"},
            // Look-alikes stay; a text already redacted stays as it is.
            {"usid=kept ssid=kept Bearer", "usid=kept ssid=kept Bearer"},
            {"Bearer [REDACTED] and sid=[REDACTED]", "Bearer [REDACTED] and sid=[REDACTED]"},
        });
}

TEST(RedactJsonSecrets, HidesSessionTokensInsideEveryStringValue) {
    expect_cases(
        redact_json_secrets,
        {
            {R"({"name":"INVALID_SESSION_ID","message":"Session 00D5g000004abcd!AQ4x.y expired",)"
             R"("data":{"headers":["Authorization-less Bearer tok-1","Cookie: sid=tok-2"]}})",
             R"({"name":"INVALID_SESSION_ID","message":"Session [REDACTED] expired",)"
             R"("data":{"headers":["Authorization-less Bearer [REDACTED]","Cookie: sid=[REDACTED]"]}})"},
            {R"("x-sfdc-session: tok-3")", R"("x-sfdc-session: [REDACTED]")"},
            // Plain text gets the same pass after the secret-key rule.
            {"failed: sid=tok-4 accessToken=t",
             "failed: sid=[REDACTED] accessToken=\"[REDACTED]\""},
        });
}

TEST(RedactFieldListingSecrets, StopsTheValueAtAFieldBoundary) {
    expect_cases(
        redact_field_listing_secrets,
        {
            {"accessToken=tok-1, next=2", "accessToken=[REDACTED], next=2"},
            {"{Authorization: Bearer}", "{Authorization: [REDACTED]}"},
            {"refreshToken:r;clientSecret:c]", "refreshToken:[REDACTED];clientSecret:[REDACTED]]"},
            {"set-cookie=kept", "set-cookie=kept"},
        });
}

TEST(StripUrlCredentials, RemovesTheUserInformationOfEveryUrl) {
    expect_cases(
        strip_url_credentials,
        {
            {"https://user:pw@host.example.com/path?q=1", "https://host.example.com/path?q=1"},
            {"force://PlatformCLI::refresh-1@na1.example.com", "force://na1.example.com"},
            {"see http://a:b@one.example and https://c@two.example/x.",
             "see http://one.example and https://two.example/x."},
            {"https://host.example/path?email=a@b.example",
             "https://host.example/path?email=a@b.example"},
            {"https://@host", "https://host"},
            {"https://u:p@host", "https://host"},
            // Whatever the password holds, nothing of it is left before the host.
            {"https://u:it's@host/r", "https://host/r"},
            {"https://u:why?not@host/r", "https://host/r"},
            {"https://u:a#b@c@host", "https://host"},
            {"'https://u:p'q?r@host/x': denied", "'https://host/x': denied"},
            {"https://x-access-token:ghp_SECRET\"Q@h/x", "https://h/x"},
            {"https://u:a\\b<c>d`e@host/x", "https://host/x"},
            {"mailto:user@example.com has no scheme separator",
             "mailto:user@example.com has no scheme separator"},
            {"no url at all", "no url at all"},
            {"", ""},
        });
}

TEST(TruncateForDisplay, KeepsTwoHundredCharacters) {
    const std::string two_hundred(200, 'a');
    EXPECT_EQ(truncate_for_display(two_hundred), two_hundred);
    EXPECT_EQ(truncate_for_display(two_hundred + "b"), two_hundred + "\u2026");
    std::string wide;
    for (int i = 0; i < 201; ++i) {
        wide += "\u00E9";
    }
    std::string kept;
    for (int i = 0; i < 200; ++i) {
        kept += "\u00E9";
    }
    EXPECT_EQ(truncate_for_display(wide), kept + "\u2026") << "characters, not bytes";
}

TEST(MaskRestPath, MasksRecordIdsAndCountsIdLists) {
    expect_cases(mask_rest_path,
                 {
                     {"/services/data/v65.0/sobjects/Account/describe",
                      "/services/data/v65.0/sobjects/Account/describe"},
                     {"/services/data/v65.0/sobjects/Account/001000000000001AAA",
                      "/services/data/v65.0/sobjects/Account/<id>"},
                     {"/services/data/v65.0/sobjects/Account/001000000000001",
                      "/services/data/v65.0/sobjects/Account/<id>"},
                     {"/services/data/v65.0/sobjects/Account/abcdefghijklmnopqr",
                      "/services/data/v65.0/sobjects/Account/abcdefghijklmnopqr"},
                     {"/services/data/v65.0/composite/"
                      "sobjects?ids=001000000000001AAA,001000000000002AAA&allOrNone=false",
                      "/services/data/v65.0/composite/sobjects?ids=<2 ids>&allOrNone=false"},
                     {"/x?ids=&other=1", "/x?ids=<0 ids>&other=1"},
                     {"/x?idsx=1", "/x?idsx=1"},
                 });
}

TEST(AuthFailureMessage, NamesTheAliasWhenOneIsGiven) {
    EXPECT_EQ(
        auth_failure_message(true, std::nullopt),
        "No local authorization was found for the Salesforce org used by this operation. "
        "Use the + button next to the Source or Target dropdown to sign in again, then retry.");
    EXPECT_EQ(auth_failure_message(false, "   "),
              "The Salesforce session for an org used by this operation could not be refreshed: "
              "its stored authorization may no longer be valid. Use the + button next to the "
              "Source or Target dropdown to sign in again, then retry.");
    EXPECT_EQ(auth_failure_message(true, " dev "),
              "No local authorization was found for the org 'dev'. Use the + button next to the "
              "Source or Target dropdown to sign in again, then retry.");
    EXPECT_EQ(auth_failure_message(false, "dev"),
              "The Salesforce session for the org 'dev' could not be refreshed: its stored "
              "authorization may no longer be valid. Use the + button next to the Source or "
              "Target dropdown to sign in again, then retry.");
    const std::string sixty_four(64, 'a');
    EXPECT_NE(auth_failure_message(true, sixty_four).find("'" + sixty_four + "'"),
              std::string::npos);
    EXPECT_NE(auth_failure_message(true, std::string(70, 'a')).find("'" + sixty_four + "\u2026'"),
              std::string::npos);
}

} // namespace
} // namespace wrenfold
