// CryptoAPI as the authentication uses it, and the media authorizer's rules
// on CryptoAPI's providers: nothing before a challenge, Digest over Basic, a
// fresh nonce count per request, bounded retries so wrong credentials never
// loop.
#include "component/media/http/RequestPolicy.h"
#include "component/net/Authenticator.h"
#include "component/net/Crypto.h"
#include "component/net/Errors.h"

#include <gtest/gtest.h>

namespace {

media::ResponseHead Challenge(std::vector<std::string> wwwAuthenticate) {
    media::ResponseHead head;
    head.protocol = media::Protocol::Rtsp;
    head.status = 401;
    for (std::string& value : wwwAuthenticate) head.headers.push_back({"WWW-Authenticate", std::move(value)});
    return head;
}

// The component's authorizer as a session has it: CryptoAPI's providers and
// a policy for the camera named.
struct CryptoAuthorizer {
    CryptoAuthorizer(std::string user, std::string password)
        : auth(std::move(user), std::move(password), net::CryptoAuthProviders()) {}
    bool Challenged(std::vector<std::string> wwwAuthenticate) {
        return !auth.OnUnauthorized(Challenge(std::move(wwwAuthenticate)), "DESCRIBE", policy).refused();
    }
    std::string Header(const std::string& method, const std::string& uri) {
        const media::AuthorizationResult result = auth.Authorization(method, uri, policy);
        return result.value() ? *result.value() : std::string();
    }
    media::RequestPolicy policy{media::RequestLimits(), media::ParseMediaUrl("rtsp://127.0.0.1/x").value()};
    media::Authorizer auth;
};

std::string Param(const std::string& header, const std::string& name) {
    const std::size_t at = header.find(name + "=");
    if (at == std::string::npos) return {};
    std::size_t from = at + name.size() + 1;
    const bool quoted = header[from] == '"';
    if (quoted) ++from;
    const std::size_t to = header.find(quoted ? '"' : ',', from);
    return header.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

}  // namespace

TEST(Crypto, Md5AndBase64MatchTheStandardVectors) {
    struct Row { const char* input; const char* md5; const char* base64; } rows[] = {
        // RFC 1321 A.5 and RFC 4648 §10
        {"", "d41d8cd98f00b204e9800998ecf8427e", ""},
        {"f", "8fa14cdd754f91cc6554c9e71929cce7", "Zg=="},
        {"fo", "eed807024939b808083f0031a56e9872", "Zm8="},
        {"foo", "acbd18db4cc2f85cedef654fccc4a4d8", "Zm9v"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "YWJj"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "bWVzc2FnZSBkaWdlc3Q="},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.md5, net::Md5Hex(row.input)) << row.input;
        EXPECT_EQ(row.base64, net::Base64(row.input)) << row.input;
    }
    // Longer than one base64 line: no line breaks may creep into a header.
    const std::string longText(200, 'x');
    EXPECT_EQ(std::string::npos, net::Base64(longText).find_first_of("\r\n"));
    EXPECT_EQ(32u, net::RandomHex(16).size());
    EXPECT_NE(net::RandomHex(8), net::RandomHex(8));
}

// FIPS 180-2 appendix B vectors: CryptoAPI's RSA/AES provider (Wine's rsaenh
// too) computes SHA-256; the base provider would refuse CALG_SHA_256.
TEST(Crypto, Sha256MatchesTheStandardVectors) {
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", net::Sha256Hex(""));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", net::Sha256Hex("abc"));
    EXPECT_EQ("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
              net::Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
}

TEST(CryptoAuthorizer, AnswersTheStrongestDigestWithSha256) {
    // RFC 7616 §3.9.1: the server offers SHA-256 and MD5; the answer is the SHA-256 one.
    CryptoAuthorizer c("Mufasa", "Circle of Life");
    ASSERT_TRUE(c.Challenged({"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
                              "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\"",
                              "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, "
                              "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\"",
                              "Basic realm=\"http-auth@example.org\""}));
    const std::string header = c.Header("GET", "/dir/index.html");
    EXPECT_EQ("SHA-256", Param(header, "algorithm")) << header;
    EXPECT_EQ(64u, Param(header, "response").size()) << header;
}

TEST(CryptoAuthorizer, SendsNothingBeforeTheCameraChallenges) {
    CryptoAuthorizer c("user", "secret");
    EXPECT_TRUE(c.auth.Authorization("DESCRIBE", "rtsp://127.0.0.1/x", c.policy).none());
}

TEST(CryptoAuthorizer, AnswersBasicWithBase64OfUserAndPassword) {
    CryptoAuthorizer c("Aladdin", "open sesame");  // RFC 7617 §2
    ASSERT_TRUE(c.Challenged({"Basic realm=\"WallyWorld\""}));
    EXPECT_EQ("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", c.Header("GET", "/mjpg/1/video.mjpg"));
}

TEST(CryptoAuthorizer, PrefersDigestAndCountsNoncesPerRequest) {
    CryptoAuthorizer c("Mufasa", "Circle of Life");
    ASSERT_TRUE(c.Challenged({"Basic realm=\"cam\"", "Digest realm=\"cam\", nonce=\"abc123\", qop=\"auth\", opaque=\"xyz\""}));
    const std::string first = c.Header("DESCRIBE", "rtsp://127.0.0.1:554/a");
    const std::string second = c.Header("SETUP", "rtsp://127.0.0.1:554/a/trackID=1");
    ASSERT_EQ(0u, first.rfind("Digest ", 0)) << first;
    EXPECT_EQ("00000001", Param(first, "nc"));
    EXPECT_EQ("00000002", Param(second, "nc"));
    EXPECT_EQ("xyz", Param(first, "opaque"));
    EXPECT_EQ("rtsp://127.0.0.1:554/a/trackID=1", Param(second, "uri"));
    EXPECT_NE(Param(first, "response"), Param(second, "response"));
    EXPECT_NE(Param(first, "cnonce"), Param(second, "cnonce")) << "CryptoAPI's random numbers";
    EXPECT_EQ(std::string::npos, first.find("Circle of Life")) << "the password went out in the clear";
}

TEST(CryptoAuthorizer, RetriesAreBounded) {
    const std::string digest = "Digest realm=\"cam\", nonce=\"n1\", qop=\"auth\"";
    const std::string stale = "Digest realm=\"cam\", nonce=\"n2\", qop=\"auth\", stale=true";
    struct Row { const char* name; std::vector<std::string> answers; int acceptedBeforeFailure; } rows[] = {
        {"wrong password: one answer, then refused", {digest, digest}, 1},
        {"stale nonce: answered again", {digest, stale, digest}, 2},
        {"stale forever: not a loop", {digest, stale, stale, stale, stale}, 3},
        {"no usable scheme", {"Negotiate abc"}, 0},
    };
    for (const Row& row : rows) {
        CryptoAuthorizer c("user", "secret");
        int accepted = 0;
        bool refused = false;
        for (const std::string& answer : row.answers) {
            refused = !c.Challenged({answer});
            if (refused) break;
            ++accepted;
            EXPECT_FALSE(c.Header("DESCRIBE", "rtsp://127.0.0.1/x").empty()) << row.name;
        }
        EXPECT_EQ(row.acceptedBeforeFailure, accepted) << row.name;
        EXPECT_TRUE(refused) << row.name;
    }
}

TEST(CryptoAuthorizer, EmptyCredentialsAreRefusedAtTheFirstChallenge) {
    CryptoAuthorizer c("", "");
    EXPECT_FALSE(c.Challenged({"Basic realm=\"cam\""}));
}

TEST(CryptoAuthorizer, AnAnswerInBetweenStartsTheCountAgain) {
    // A camera that challenges SETUP again after DESCRIBE was taken.
    CryptoAuthorizer c("user", "secret");
    ASSERT_TRUE(c.Challenged({"Digest realm=\"cam\", nonce=\"n1\""}));
    c.policy.OnAnswered();
    EXPECT_TRUE(c.Challenged({"Digest realm=\"cam\", nonce=\"n3\""}));
}
