// Authentication: challenges as cameras send them, the choice between them,
// and Digest answers checked against the RFCs' worked examples.
#include "component/media/http/Auth.h"

#include "tests/component/media/TestMd5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <functional>
#include <sstream>
#include "tests/component/media/TestData.h"

namespace media {
namespace {

using test::TestMd5Hex;

// A reference SHA-256 the DLL does not use (it has CryptoAPI's).
std::string TestSha256Hex(std::string_view data) {
    // The buffer has room for the largest digest OpenSSL knows. EVP_Digest sets length to the 32
    // bytes SHA-256 fills, so the loop writes 64 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, in lower case: the byte 0xAD becomes "ad". Digest answers are compared
        // as text and hashed again as text, so case and order matter.
        hex += "0123456789abcdef"[digest[i] >> 4];
        hex += "0123456789abcdef"[digest[i] & 15];
    }
    return hex;
}

// The hash handed to the code under test. Any kind other than Sha256 is computed as MD5, so a new
// DigestHash value needs its own branch here or its tests would compare against MD5.
const DigestHex kHash = [](DigestHash kind, std::string_view data) {
    return kind == DigestHash::Sha256 ? TestSha256Hex(data) : TestMd5Hex(data);
};

// Checks the reference MD5 itself. Expected values further down are computed with it, so a mistake
// there would otherwise show up as a fault in the Digest code.
TEST(TestMd5, Rfc1321TestSuite) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [input, digest] : vectors) EXPECT_EQ(digest, TestMd5Hex(input)) << '"' << input << '"';
}

// Uses EXPECT because ASSERT returns without a value and does not compile in a function that
// returns one. A header that fails to parse therefore records a failure and yields a default
// challenge, and the caller goes on without touching a missing value.
AuthChallenge OnlyChallenge(std::string_view header) {
    Result<std::vector<AuthChallenge>> r = ParseWwwAuthenticate(header);
    EXPECT_TRUE(r.ok()) << header;
    EXPECT_EQ(1u, r.ok() ? r.value().size() : 0u) << header;
    return r.ok() && !r.value().empty() ? r.value()[0] : AuthChallenge();
}

TEST(ParseWwwAuthenticate, ChallengesAsCamerasSendThem) {
    AuthChallenge basic = OnlyChallenge("Basic realm=\"AXIS_00408C000000\"");
    EXPECT_EQ(AuthScheme::Basic, basic.scheme);
    EXPECT_EQ("AXIS_00408C000000", basic.realm);

    // The commas inside the quoted qop belong to its list and do not end the parameter. stale is
    // matched without regard to case, and hasOpaque is kept apart from the text so that an absent
    // opaque can be told from an empty one.
    AuthChallenge digest = OnlyChallenge(
        "Digest realm=\"GStreamer RTSP Server\", nonce=\"a1b2\", qop=\"auth,auth-int\", algorithm=MD5-sess, "
        "stale=TRUE, opaque=\"o p\", domain=\"/ rtsp://127.0.0.1/\"");
    EXPECT_EQ(AuthScheme::Digest, digest.scheme);
    EXPECT_EQ("GStreamer RTSP Server", digest.realm);
    EXPECT_EQ("a1b2", digest.nonce);
    EXPECT_EQ((std::vector<std::string>{"auth", "auth-int"}), digest.qop);
    EXPECT_EQ(DigestAlgorithm::Md5Sess, digest.algorithm);
    EXPECT_TRUE(digest.stale);
    EXPECT_TRUE(digest.hasOpaque);
    EXPECT_EQ("o p", digest.opaque);

    // Unquoted values, an escaped quote, odd spacing, upper-case scheme.
    AuthChallenge loose = OnlyChallenge("DIGEST realm = \"say \\\"hi\\\"\" ,nonce=abc123,qop=auth ,algorithm=\"md5\"");
    // The scheme is matched in any case, spaces around "=" and "," are dropped, and the
    // backslashes are gone from the realm: say \"hi\" on the wire is stored as say "hi". An
    // algorithm is accepted quoted and in lower case as well.
    EXPECT_EQ(AuthScheme::Digest, loose.scheme);
    EXPECT_EQ("say \"hi\"", loose.realm);
    EXPECT_EQ("abc123", loose.nonce);
    EXPECT_EQ(std::vector<std::string>{"auth"}, loose.qop);
    EXPECT_EQ(DigestAlgorithm::Md5, loose.algorithm);
    EXPECT_FALSE(loose.stale);
    EXPECT_FALSE(loose.hasOpaque);

    struct Case {
        const char* header;
        std::vector<AuthScheme> schemes;
    };
    // A comma separates parameters and also whole challenges, so these rows test where a new
    // challenge begins. The "=" signs ending "YIIabc==" do not make it a parameter, and the ",
    // Digest x" inside a quoted realm does not start a third challenge.
    const std::vector<Case> several = {
        {"Basic realm=\"a\", Digest realm=\"a\", nonce=\"n\", qop=\"auth\"", {AuthScheme::Basic, AuthScheme::Digest}},
        {"Negotiate, Digest realm=\"x\", nonce=\"y\"", {AuthScheme::Other, AuthScheme::Digest}},
        {"Negotiate YIIabc==, NTLM, Basic realm=\"x\"", {AuthScheme::Other, AuthScheme::Other, AuthScheme::Basic}},
        {"Negotiate YII/+abc, Basic realm=\"x\"", {AuthScheme::Other, AuthScheme::Basic}},
        {"Digest realm=\"a,b\", nonce=\"n\", Basic realm=\"a, Digest x\"", {AuthScheme::Digest, AuthScheme::Basic}},
    };
    for (const Case& c : several) {
        Result<std::vector<AuthChallenge>> r = ParseWwwAuthenticate(c.header);
        // Stops before value() is read from a failed result.
        ASSERT_TRUE(r.ok()) << c.header;
        std::vector<AuthScheme> schemes;
        for (const AuthChallenge& ch : r.value()) schemes.push_back(ch.scheme);
        EXPECT_EQ(c.schemes, schemes) << c.header;
    }

    // In order: nothing at all, separators alone, a parameter without a scheme, a quote left open,
    // two parameters without a comma between them, and a quoted string where a scheme should
    // stand.
    for (const char* bad : {"", " , ", "realm=\"x\"", "Digest realm=\"unterminated", "Digest realm=\"x\" nonce=\"y\"",
                            "\"quoted\""}) {
        EXPECT_TRUE(ParseWwwAuthenticate(bad).invalid()) << bad;
    }
}

TEST(ChooseChallenge, TheStrongestUsableOne) {
    // Reads value() unchecked, so it serves well-formed headers alone; which of them can be
    // answered is left to ChooseChallenge.
    auto parse = [](std::string_view h) { return ParseWwwAuthenticate(h).value(); };
    struct Case {
        const char* header;
        AuthScheme chosen;  // Other: nothing usable
    };
    // Digest beats Basic wherever it stands, but just when it can be answered. An unsupported
    // algorithm, an unknown qop with no other on offer, or a missing nonce rules it out, and the
    // choice falls back to Basic. qop="auth-int" alone is still answerable.
    const Case cases[] = {
        {"Basic realm=\"a\", Digest realm=\"a\", nonce=\"n\"", AuthScheme::Digest},
        {"Digest realm=\"a\", nonce=\"n\", qop=\"auth-int\", Basic realm=\"a\"", AuthScheme::Digest},
        {"Digest realm=\"a\", nonce=\"n\", algorithm=SHA-256, Basic realm=\"a\"", AuthScheme::Digest},
        {"Digest realm=\"a\", nonce=\"n\", algorithm=SHA-512-256, Basic realm=\"a\"", AuthScheme::Basic},
        {"Digest realm=\"a\", nonce=\"n\", qop=\"auth-conf\", Basic realm=\"a\"", AuthScheme::Basic},
        {"Digest realm=\"a\", Basic realm=\"a\"", AuthScheme::Basic},
        {"Negotiate", AuthScheme::Other},
        {"Digest realm=\"a\", nonce=\"n\", algorithm=SHA-512-256", AuthScheme::Other},
    };
    for (const Case& c : cases) {
        std::vector<AuthChallenge> challenges = parse(c.header);
        // The result is a pointer, not a copy, so the challenges stay in a named variable for as
        // long as chosen is read.
        const AuthChallenge* chosen = ChooseChallenge(challenges);
        if (c.chosen == AuthScheme::Other) {
            EXPECT_EQ(nullptr, chosen) << c.header;
        } else {
            ASSERT_NE(nullptr, chosen) << c.header;
            EXPECT_EQ(c.chosen, chosen->scheme) << c.header;
        }
    }
    // RFC 7616 §3.7: one challenge per algorithm, in the server's order of
    // preference; we take the strongest we can answer wherever it stands.
    const std::pair<const char*, const char*> strongest[] = {
        {"Digest realm=\"a\", nonce=\"n1\", algorithm=SHA-256, Digest realm=\"a\", nonce=\"n2\", algorithm=MD5", "n1"},
        {"Digest realm=\"a\", nonce=\"n1\", algorithm=MD5, Digest realm=\"a\", nonce=\"n2\", algorithm=SHA-256-sess", "n2"},
        {"Basic realm=\"a\", Digest realm=\"a\", nonce=\"n1\", algorithm=MD5-sess, Digest realm=\"a\", nonce=\"n2\"", "n1"},
        {"Digest realm=\"a\", nonce=\"n1\", algorithm=SHA-512-256, Digest realm=\"a\", nonce=\"n2\", algorithm=MD5", "n2"},
        {"Digest realm=\"a\", algorithm=SHA-256, Digest realm=\"a\", nonce=\"n2\", algorithm=MD5", "n2"},
        {"Digest realm=\"a\", nonce=\"n1\", algorithm=SHA-256, qop=auth-conf, Digest realm=\"a\", nonce=\"n2\"", "n2"},
    };
    for (const auto& [header, nonce] : strongest) {
        std::vector<AuthChallenge> challenges = parse(header);
        const AuthChallenge* chosen = ChooseChallenge(challenges);
        ASSERT_NE(nullptr, chosen) << header;
        EXPECT_EQ(nonce, chosen->nonce) << header;
    }
}

TEST(DigestResponse, Rfc2617WorkedExample) {
    AuthChallenge challenge = OnlyChallenge(
        "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    // The fields are user, password, method, URI, nonce count and client nonce. Fixing the last
    // two makes the answer repeatable, so it can be compared as a whole.
    DigestRequest request{"Mufasa", "Circle Of Life", "GET", "/dir/index.html", 1, "0a4f113b", {}};
    // The bare response is checked before the header, which separates a wrong digest from a
    // mistake in writing the header. With auth and auth-int both offered, auth is the one used.
    Result<std::string> response = ComputeDigestResponse(challenge, request, kHash);
    ASSERT_TRUE(response.ok());
    EXPECT_EQ("6629fae49393a05397450978507c4ef1", response.value());
    Result<std::string> header = BuildDigestAuthorization(challenge, request, kHash);
    ASSERT_TRUE(header.ok());
    // Pins the order and the quoting too: qop and nc go out unquoted, nc as eight hex digits, and
    // no algorithm appears because the challenge named none.
    EXPECT_EQ(
        "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
        "uri=\"/dir/index.html\", response=\"6629fae49393a05397450978507c4ef1\", "
        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, nc=00000001, cnonce=\"0a4f113b\"",
        header.value());
}

// RFC 7616 §3.9.1: one request answered with each algorithm the server offers.
TEST(DigestResponse, Rfc7616WorkedExampleWithMd5AndSha256) {
    const std::pair<const char*, const char*> algorithms[] = {
        {"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
        {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
    };
    // Both rounds use the same credentials, nonce and client nonce. Just the hash and the
    // algorithm name differ, and the name must come back in the header as the challenge gave it.
    for (const auto& [algorithm, response] : algorithms) {
        AuthChallenge challenge = OnlyChallenge(
            std::string("Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=") + algorithm +
            ", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
        DigestRequest request{"Mufasa", "Circle of Life", "GET", "/dir/index.html", 1,
                              "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", {}};
        Result<std::string> header = BuildDigestAuthorization(challenge, request, kHash);
        ASSERT_TRUE(header.ok()) << algorithm;
        EXPECT_EQ(std::string("Digest username=\"Mufasa\", realm=\"http-auth@example.org\", "
                              "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", uri=\"/dir/index.html\", "
                              "response=\"") + response + "\", algorithm=" + algorithm +
                      ", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\", qop=auth, nc=00000001, "
                      "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\"",
                  header.value());
    }
}

TEST(DigestResponse, Sha256Session) {
    // SHA-256-sess: HA1 = H(H(user:realm:pass):nonce:cnonce), every H SHA-256 (RFC 7616 §3.4.2).
    AuthChallenge sess = OnlyChallenge("Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=SHA-256-sess");
    EXPECT_EQ(DigestAlgorithm::Sha256Sess, sess.algorithm);
    DigestRequest sessRequest{"u", "p", "DESCRIBE", "rtsp://127.0.0.1/x", 2, "c", {}};
    // The inner hash enters the outer one as its hex text, not as raw bytes. Feeding in the 32 raw
    // bytes would give another HA1 and a refused login.
    const std::string ha1 = TestSha256Hex(TestSha256Hex("u:r:p") + ":n:c");
    EXPECT_EQ(TestSha256Hex(ha1 + ":n:00000002:c:auth:" + TestSha256Hex("DESCRIBE:rtsp://127.0.0.1/x")),
              ComputeDigestResponse(sess, sessRequest, kHash).value());
    // The commas on both sides are part of the search, so it matches the complete, unquoted value
    // and not a longer name that starts the same way.
    EXPECT_NE(std::string::npos, BuildDigestAuthorization(sess, sessRequest, kHash).value().find(", algorithm=SHA-256-sess,"));
}

TEST(DigestResponse, WithoutQopSessionAuthIntAndNonceCount) {
    // RFC 2069 form, on the inputs of RFC 2069 §2.4's example. (The response
    // printed there does not follow from those inputs; this is the value the
    // §2.1.2 formula gives, with the MD5 checked above.)
    AuthChallenge old = OnlyChallenge(
        "Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    // Leaves the client nonce empty: with neither qop nor a session algorithm it plays no part in
    // the digest. The expected header accordingly has no qop, nc or cnonce.
    DigestRequest request{"Mufasa", "CircleOfLife", "GET", "/dir/index.html", 1, {}, {}};
    Result<std::string> header = BuildDigestAuthorization(old, request, kHash);
    ASSERT_TRUE(header.ok()) << "no cnonce is needed without qop";
    EXPECT_EQ(
        "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
        "uri=\"/dir/index.html\", response=\"1949323746fe6a43ef61f9606e7febea\", "
        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
        header.value());

    // MD5-sess: HA1 = MD5(MD5(user:realm:pass):nonce:cnonce) (RFC 7616 §3.4.2).
    AuthChallenge sess = OnlyChallenge("Digest realm=\"r\", nonce=\"n\", qop=\"auth\", algorithm=MD5-sess");
    // A count of 255 shows the base: it must read 000000ff, in the hashed text and in the header
    // alike. A decimal count would give 00000255, which a count of 1 could not reveal.
    DigestRequest sessRequest{"u", "p", "DESCRIBE", "rtsp://127.0.0.1/x", 255, "c", {}};
    std::string ha1 = TestMd5Hex(TestMd5Hex("u:r:p") + ":n:c");
    std::string expected = TestMd5Hex(ha1 + ":n:000000ff:c:auth:" + TestMd5Hex("DESCRIBE:rtsp://127.0.0.1/x"));
    EXPECT_EQ(expected, ComputeDigestResponse(sess, sessRequest, kHash).value());
    std::string sessHeader = BuildDigestAuthorization(sess, sessRequest, kHash).value();
    EXPECT_NE(std::string::npos, sessHeader.find(", algorithm=MD5-sess,"));
    EXPECT_NE(std::string::npos, sessHeader.find(", nc=000000ff,"));

    // Only auth-int offered: HA2 covers the (empty) body.
    AuthChallenge integrity = OnlyChallenge("Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"");
    DigestRequest intRequest{"u", "p", "OPTIONS", "*", 1, "c", {}};
    // auth-int appends the hash of the body to method and URI. An empty body is hashed like any
    // other, so the part stays in place and is not left out.
    EXPECT_EQ(TestMd5Hex(TestMd5Hex("u:r:p") + ":n:00000001:c:auth-int:" + TestMd5Hex("OPTIONS:*:" + TestMd5Hex(""))),
              ComputeDigestResponse(integrity, intRequest, kHash).value());

    // The response changes with the method and the URI: recomputed per request.
    AuthChallenge auth = OnlyChallenge("Digest realm=\"r\", nonce=\"n\", qop=auth");
    // The two requests stand for consecutive steps of one session, each with its own method, URI
    // and count. An answer kept from DESCRIBE would not be valid for SETUP.
    DigestRequest describe{"u", "p", "DESCRIBE", "rtsp://h/a", 1, "c", {}};
    DigestRequest setup{"u", "p", "SETUP", "rtsp://h/a/trackID=1", 2, "c", {}};
    EXPECT_NE(ComputeDigestResponse(auth, describe, kHash).value(), ComputeDigestResponse(auth, setup, kHash).value());
}

TEST(DigestResponse, RefusedWhenItCannotBeAnswered) {
    DigestRequest noCnonce{"u", "p", "GET", "/", 1, {}, {}};
    // Any qop mixes the client nonce into the response, so an empty one cannot be answered.
    EXPECT_TRUE(ComputeDigestResponse(OnlyChallenge("Digest realm=\"r\", nonce=\"n\", qop=auth"), noCnonce, kHash).invalid());
    // No qop here, but a session algorithm puts the client nonce into HA1, so it is needed all the
    // same. Plain MD5 without qop is the combination that does without it.
    EXPECT_TRUE(ComputeDigestResponse(OnlyChallenge("Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess"), noCnonce, kHash)
                    .invalid());
    // The last two fail on the challenge and not on the request: Basic has nothing to digest, and
    // a Digest challenge without a nonce lacks a required input.
    EXPECT_TRUE(ComputeDigestResponse(OnlyChallenge("Basic realm=\"r\""), noCnonce, kHash).invalid());
    EXPECT_TRUE(ComputeDigestResponse(OnlyChallenge("Digest realm=\"r\""), noCnonce, kHash).invalid());
}

TEST(DigestResponse, QuotedValuesAreEscapedNotBroken) {
    AuthChallenge challenge = OnlyChallenge("Digest realm=\"a\\\"b\", nonce=\"n\", qop=auth");
    DigestRequest request{"us\"er\\", "p", "GET", "/", 1, "c", {}};
    std::string header = BuildDigestAuthorization(challenge, request, kHash).value();
    // A position of 0 means the header begins with this text, not merely that it contains it.
    EXPECT_EQ(0u, header.find("Digest username=\"us\\\"er\\\\\", realm=\"a\\\"b\", ")) << header;
    // The digest is over the unescaped values.
    std::string expected =
        TestMd5Hex(TestMd5Hex("us\"er\\:a\"b:p") + ":n:00000001:c:auth:" + TestMd5Hex("GET:/"));
    EXPECT_NE(std::string::npos, header.find(expected));
    // Searches with the colon because the password is a single letter, which already occurs in
    // words such as "response".
    EXPECT_EQ(std::string::npos, header.find(":p")) << "the password never appears";
}

TEST(BasicCredentials, UserColonPassword) {
    // A colon in the password is fine, as the reader splits at the first one: root:pass:word gives
    // root and pass:word. In the user name it would move that split, which is why "ro:ot" is
    // refused below. The result is still plain text; Authorizer has a separate provider for
    // base64.
    EXPECT_EQ("root:pass:word", BasicCredentials("root", "pass:word").value());
    EXPECT_EQ(":", BasicCredentials("", "").value());
    EXPECT_TRUE(BasicCredentials("ro:ot", "x").invalid());
    std::string secret = BasicCredentials("root", "hunter2").value();
    WipeString(secret);
    EXPECT_TRUE(secret.empty());
}

TEST(AuthRegression, ACameraOfferingSha256Md5AndBasicIsAnsweredWithSha256) {
    // ReadText gives empty text for a missing file, so a wrong test data path shows up as a failed
    // head or a wrong number of challenges, not as a file error.
    Result<ResponseHead> head = ParseResponseHead(testdata::ReadText("http/digest-sha256-md5-401.txt"), Protocol::Http);
    ASSERT_TRUE(head.ok());
    std::vector<AuthChallenge> challenges = CollectChallenges(head.value());
    ASSERT_EQ(3u, challenges.size());
    const AuthChallenge* chosen = ChooseChallenge(challenges);
    ASSERT_NE(nullptr, chosen);
    EXPECT_EQ(DigestAlgorithm::Sha256, chosen->algorithm);
    DigestRequest request{"root", "pass", "GET", "/mjpg/1/video.mjpg", 1, "0a4f113b", {}};
    std::string header = BuildDigestAuthorization(*chosen, request, kHash).value();
    // Rebuilds the answer step by step with the reference hash, taking realm and nonce as the
    // capture has them, so the expected value does not pass through the code under test.
    const std::string ha1 = TestSha256Hex("root:IP Camera:pass");
    const std::string expected = TestSha256Hex(ha1 + ":5f3a2c1b9e7d4a60b2c8d1e0f9a7b6c5:00000001:0a4f113b:auth:" +
                                               TestSha256Hex("GET:/mjpg/1/video.mjpg"));
    // Includes the closing quote and the algorithm that follows, so a longer or differently
    // labelled response does not pass.
    EXPECT_NE(std::string::npos, header.find("response=\"" + expected + "\", algorithm=SHA-256,")) << header;
}

TEST(AuthRegression, FoldedDigestAndBasicInSeparateHeaders) {
    Result<ResponseHead> head = ParseResponseHead(testdata::ReadText("http/digest-basic-401-folded.txt"), Protocol::Http);
    ASSERT_TRUE(head.ok());
    EXPECT_EQ(401, head.value().status);
    std::vector<AuthChallenge> challenges = CollectChallenges(head.value());
    // Stops on a wrong count before ChooseChallenge runs, so trouble in collecting the headers is
    // not mistaken for a bad choice.
    ASSERT_EQ(2u, challenges.size());
    const AuthChallenge* chosen = ChooseChallenge(challenges);
    ASSERT_NE(nullptr, chosen);
    EXPECT_EQ(AuthScheme::Digest, chosen->scheme);
    EXPECT_EQ("0024e47aY398109708de9ccd8056c58a068a59540a99d3", chosen->nonce);
    EXPECT_FALSE(chosen->stale);
    EXPECT_TRUE(chosen->offersQop("auth"));
    DigestRequest request{"root", "pass", "GET", "/mjpg/1/video.mjpg", 1, "0a4f113b", {}};
    std::string header = BuildDigestAuthorization(*chosen, request, kHash).value();
    EXPECT_NE(std::string::npos, header.find(", opaque=\"\","))
        << "an empty opaque is still echoed: " << header;
}

// --- the authorizer and the request policy ---

// A 401 whose WWW-Authenticate headers are `challenges`.
ResponseHead Unauthorized(const std::vector<std::string>& challenges) {
    // Writes the response as text and sends it through the real parser, with one header per
    // challenge, so the Authorizer sees what a camera's reply would give it. The blank line that
    // ends the head is added at the parse below.
    std::string text = "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\n";
    for (const std::string& c : challenges) text += "WWW-Authenticate: " + c + "\r\n";
    Result<ResponseHead> head = ParseResponseHead(text + "\r\n", Protocol::Rtsp);
    EXPECT_TRUE(head.ok()) << text;
    return head.ok() ? head.value() : ResponseHead();
}

AuthProviders WorkingProviders() {
    // Returns a fresh set on each call, so a test can break one provider without affecting
    // another. The client nonce is fixed to keep headers repeatable. The base64 stub ignores its
    // input, so a test built on it can tell that an answer exists but not that it encodes the
    // right credentials.
    AuthProviders providers;
    providers.hash = kHash;
    providers.cnonce = [] { return std::string("0a4f113b"); };
    providers.base64 = [](std::string_view) { return std::string("dXNlcjpzZWNyZXQ="); };
    return providers;
}

MediaUrl Camera(const char* url = "rtsp://127.0.0.1:554/live") { return ParseMediaUrl(url).value(); }

// Same realm, different nonces. stale=true in the second says that the nonce had expired, not that
// the password was wrong, and this is what permits another answer.
const char kDigest[] = "Digest realm=\"cam\", nonce=\"n1\", qop=\"auth\"";
const char kStale[] = "Digest realm=\"cam\", nonce=\"n2\", qop=\"auth\", stale=true";

// Every way an answer cannot go out ends in a refusal with its reason; no
// call throws, and nothing half-built goes out.
TEST(Authorizer, RefusesWithAReasonInsteadOfThrowing) {
    // The rows fail at two points. An unusable scheme or missing credentials is known as soon as
    // the challenge is heard; a colon in the user name or a failing provider comes to light when
    // the header is built. A provider reports failure by returning an empty string, and a null
    // hash function must end in the same refusal.
    struct Row {
        const char* name;
        std::string user;
        std::vector<std::string> challenge;
        std::function<void(AuthProviders&)> breakIt;  // a provider that fails
        bool refusedAtChallenge;                       // else at the Authorization
        const char* reason;
    } rows[] = {
        {"no usable scheme", "user", {"Negotiate abc", "Digest realm=\"x\", algorithm=SHA-512-256, nonce=\"n\""}, nullptr,
         true, "scheme we do not support"},
        {"no credentials given", "", {kDigest}, nullptr, true, "needs a user name and password"},
        {"Basic with a colon in the user name", "us:er", {"Basic realm=\"cam\""}, nullptr, false, "colon"},
        {"no base64", "user", {"Basic realm=\"cam\""}, [](AuthProviders& p) { p.base64 = [](std::string_view) { return std::string(); }; },
         false, "encode the Basic credentials"},
        {"no random numbers", "user", {kDigest}, [](AuthProviders& p) { p.cnonce = [] { return std::string(); }; }, false,
         "random numbers"},
        {"the hash failed", "user", {kDigest},
         [](AuthProviders& p) { p.hash = [](DigestHash, std::string_view) { return std::string(); }; }, false,
         "Digest hash"},
        {"no hash provider at all", "user", {kDigest}, [](AuthProviders& p) { p.hash = nullptr; }, false, "Digest hash"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew for each row, so what breakIt replaces does not leak into the next one.
        AuthProviders providers = WorkingProviders();
        if (row.breakIt) row.breakIt(providers);
        Authorizer auth(row.user, row.user.empty() ? "" : "secret", providers);
        RequestPolicy policy(RequestLimits(), Camera());
        ChallengeResult challenge;
        AuthorizationResult authorization;
        // Both results are declared outside the macro so they can be read after it. Authorization
        // is asked for just when the challenge was accepted, which is the order callers must keep.
        EXPECT_NO_THROW({
            challenge = auth.OnUnauthorized(Unauthorized(row.challenge), "DESCRIBE", policy);
            if (!challenge.refused()) authorization = auth.Authorization("DESCRIBE", "rtsp://127.0.0.1:554/live", policy);
        });
        EXPECT_EQ(row.refusedAtChallenge, challenge.refused());
        // Reads refusal() just from the result that was refused. If neither was, the text is empty
        // and the search for the reason fails, so an unexpected success is caught as well.
        const std::string text = challenge.refused() ? challenge.refusal().text
                                 : authorization.refused() ? authorization.refusal().text
                                                           : std::string();
        EXPECT_NE(text.find(row.reason), std::string::npos) << text;
        // Holds for both points of failure: when the challenge was refused, authorization is still
        // in its default state, which has no value either.
        EXPECT_EQ(authorization.value(), nullptr) << "nothing goes out after a refusal";
    }
}

// The answer to a 401, over the requests for one resource: the first
// challenge is answered, a second only for a stale nonce, and never more
// requests than the attempts limit (which a camera calling every nonce
// stale reaches). The rows of the component's CryptoAPI-backed tests, and
// the same with a lower limit.
TEST(Authorizer, AnswersAgainOnlyForAStaleNonceAndWithinTheAttempts) {
    struct Row {
        const char* name;
        int maxAttempts;
        std::vector<std::string> challenges;  // one 401 each, in turn
        int answered;                          // of them, before the refusal
        const char* text;
    } rows[] = {
        {"wrong password: one answer, then refused", 4, {kDigest, kDigest}, 1,
         "401 Unauthorized: wrong user name or password"},
        {"stale nonce: answered again", 4, {kDigest, kStale, kDigest}, 2,
         "401 Unauthorized: wrong user name or password"},
        {"stale forever: the attempts limit ends it", 4, {kDigest, kStale, kStale, kStale, kStale}, 3,
         "401 Unauthorized: the camera still refuses DESCRIBE after 4 requests, the most we send for one"},
        {"two attempts: a stale nonce is not answered", 2, {kDigest, kStale}, 1,
         "401 Unauthorized: the camera still refuses DESCRIBE after 2 requests, the most we send for one"},
        {"one attempt: not even the first challenge", 1, {kDigest}, 0,
         "401 Unauthorized: the camera still refuses DESCRIBE after 1 request, the most we send for one"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RequestLimits limits;
        limits.maxAttempts = row.maxAttempts;
        // One policy and one Authorizer live through the whole row, because the count of
        // challenges builds up across the 401s. Creating them inside the loop would make each 401
        // look like the first.
        RequestPolicy policy(limits, Camera());
        Authorizer auth("user", "secret", WorkingProviders());
        int answered = 0;
        std::string refusal;
        // With a limit of 4 and a nonce that is stale each time, the first request and three
        // answers use up the four requests. The fourth 401 is then refused with answered at 3, and
        // the fifth challenge in that row is not reached. With a limit of 1 the first 401 already
        // ends it.
        for (const std::string& challenge : row.challenges) {
            ChallengeResult result = auth.OnUnauthorized(Unauthorized({challenge}), "DESCRIBE", policy);
            if (result.refused()) {
                refusal = result.refusal().text;
                break;
            }
            ++answered;
            // Asks for the header after each accepted challenge, as a real request would, so
            // accepting without being able to answer does not count as success.
            ASSERT_NE(auth.Authorization("DESCRIBE", "rtsp://127.0.0.1:554/live", policy).value(), nullptr);
        }
        EXPECT_EQ(row.answered, answered);
        EXPECT_EQ(row.text, refusal);
    }
}

TEST(Authorizer, AnAnswerInBetweenStartsTheCountAgainAndANewNonceItsCount) {
    RequestPolicy policy(RequestLimits(), Camera());
    Authorizer auth("user", "secret", WorkingProviders());
    ASSERT_FALSE(auth.OnUnauthorized(Unauthorized({kDigest}), "DESCRIBE", policy).refused());
    // Copies the string out of the result at once, so the next call cannot change what is
    // compared. DESCRIBE and SETUP share the nonce n1, and the count goes from 1 to 2 across them:
    // it belongs to the nonce, not to the method.
    const std::string first = *auth.Authorization("DESCRIBE", "rtsp://127.0.0.1:554/live", policy).value();
    const std::string second = *auth.Authorization("SETUP", "rtsp://127.0.0.1:554/live/trackID=1", policy).value();
    EXPECT_NE(first.find("nc=00000001"), std::string::npos) << first;
    EXPECT_NE(second.find("nc=00000002"), std::string::npos) << second;
    // Tells the policy that the camera accepted a request. Without this call the next challenge,
    // which is not stale, would be the second in a row and be refused as a wrong password.
    policy.OnAnswered();
    // A camera that challenges SETUP again after DESCRIBE was taken.
    ASSERT_FALSE(auth.OnUnauthorized(Unauthorized({"Digest realm=\"cam\", nonce=\"n3\", qop=\"auth\""}), "SETUP", policy)
                     .refused());
    // The nonce n3 has not been used yet, so its count must begin at 1 again. Carrying on with 3
    // would not match what the server expects for a new nonce.
    const std::string third = *auth.Authorization("SETUP", "rtsp://127.0.0.1:554/live/trackID=1", policy).value();
    EXPECT_NE(third.find("nonce=\"n3\""), std::string::npos) << third;
    EXPECT_NE(third.find("nc=00000001"), std::string::npos) << third;
}

// Credentials go to the camera named only: the same host and port, and
// never over a plain connection once one on the way was TLS. An answer goes
// only over the connection (host, port, TLS) its challenge came over: one
// heard over plain HTTP is not sent over TLS before the TLS side challenges.
TEST(RequestPolicy, CredentialsGoOnlyToTheCameraNamed) {
    // allowed and answered are separate because they ask different things: whether credentials may
    // go to the present target at all, and whether the challenge already heard may be answered
    // there. A move from plain to TLS on the same host keeps the first and loses the second. It is
    // also the one change of port that is accepted, from 80 to 443.
    struct Row {
        const char* name;
        const char* named;
        bool namedTls;
        std::vector<std::pair<const char*, bool>> redirects;  // URL, over TLS
        bool allowed;                                         // after them
        bool answered;  // the challenge heard at the camera named answered there
    } rows[] = {
        {"the camera itself", "http://127.0.0.1/v", false, {}, true, true},
        {"same camera, other path", "http://127.0.0.1/v", false, {{"http://127.0.0.1/w", false}}, true, true},
        {"another host", "http://127.0.0.1/v", false, {{"http://127.0.0.2/v", false}}, false, false},
        {"another port", "http://127.0.0.1/v", false, {{"http://127.0.0.1:8080/v", false}}, false, false},
        {"away and back", "http://127.0.0.1/v", false, {{"http://127.0.0.2/v", false}, {"http://127.0.0.1/w", false}},
         true, true},
        {"plain to TLS on the same port", "http://127.0.0.1:8443/v", false, {{"http://127.0.0.1:8443/v", true}}, true,
         false},
        {"plain to https on 443", "http://127.0.0.1/v", false, {{"https://127.0.0.1/v", true}}, true, false},
        {"TLS named, then plain", "http://127.0.0.1:8443/v", true, {{"http://127.0.0.1:8443/v", false}}, false, false},
        {"TLS on the way, then plain back", "http://127.0.0.1:8443/v", false,
         {{"http://127.0.0.1:8443/v", true}, {"http://127.0.0.1:8443/w", false}}, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // TLS is passed beside the URL and not read from its scheme, which is how a row can have
        // an http URL that runs over TLS.
        RequestPolicy policy(RequestLimits(), RequestTarget{Camera(row.named), row.namedTls});
        // Being sent to another host is not a refusal in itself. The redirect is followed, and the
        // policy just withholds the credentials there.
        for (const auto& [url, tls] : row.redirects)
            ASSERT_FALSE(policy.OnRedirect(RequestTarget{Camera(url), tls}, "302 Found").refused());
        EXPECT_EQ(row.allowed, policy.CredentialsAllowed());
        // An authorizer challenged before sends nothing where they may not go
        // nor over another connection, and a challenge from there is
        // refused, or answered once heard.
        Authorizer auth("user", "secret", WorkingProviders());
        // A second policy without redirects stands for the moment before them, so the Authorizer
        // has heard its challenge at the camera named.
        RequestPolicy atCamera(RequestLimits(), RequestTarget{Camera(row.named), row.namedTls});
        ASSERT_FALSE(auth.OnUnauthorized(Unauthorized({kDigest}), "GET", atCamera).refused());
        // Must come before the next challenge, which records the new connection as one that has
        // asked and so changes the outcome.
        EXPECT_EQ(row.answered, auth.Authorization("GET", "/v", policy).value() != nullptr);
        // The Authorizer hears the same nonce a second time, yet this is not taken for a wrong
        // password: the count of challenges is kept in the policy, and this policy has seen none
        // so far.
        const ChallengeResult there = auth.OnUnauthorized(Unauthorized({kDigest}), "GET", policy);
        EXPECT_EQ(!row.allowed, there.refused());
        if (there.refused()) EXPECT_NE(there.refusal().text.find("credentials go only"), std::string::npos);
        // After a challenge from the present target the connection no longer stands in the way, so
        // the answer depends on permission alone.
        EXPECT_EQ(row.allowed, auth.Authorization("GET", "/v", policy).value() != nullptr);
    }
}

// Another attempt of a session is a policy made from the last one's memory,
// whole: it starts where the redirects led, TLS and all, remembers that TLS
// was seen, and counts its own redirects and challenges from nothing.
TEST(RequestPolicy, AnotherAttemptStartsFromTheMemoryWhole) {
    RequestLimits limits;
    // A limit of 1 is used up by the single redirect below, so a count carried over into the
    // second policy would show at once.
    limits.maxRedirects = 1;
    RequestPolicy first(limits, Camera("http://127.0.0.1/v"));
    ASSERT_FALSE(first.OnRedirect(RequestTarget{Camera("https://127.0.0.1:8443/v"), true}, "302 Found").refused());
    Authorizer auth("user", "secret", WorkingProviders());
    // Before any challenge the result is neither a header nor a refusal. The request simply goes
    // out without credentials, and callers must not treat that as an error.
    EXPECT_TRUE(auth.Authorization("GET", "/v", first).none());
    EXPECT_FALSE(auth.challenged());
    ASSERT_FALSE(auth.OnUnauthorized(Unauthorized({kDigest}), "GET", first).refused());
    EXPECT_TRUE(auth.challenged());
    // TLS is part of an origin's identity: the same host and port without it compares as
    // different.
    EXPECT_EQ((Origin{"127.0.0.1", 8443, true}), OriginOf(first.target()));
    EXPECT_NE((Origin{"127.0.0.1", 8443, false}), OriginOf(first.target()));
    EXPECT_TRUE(auth.ChallengedOver(Origin{"127.0.0.1", 8443, true}));
    // The camera as named, on plain port 80, has not challenged. The redirect moved the request to
    // 8443 before the 401 came.
    EXPECT_FALSE(auth.ChallengedOver(Origin{"127.0.0.1", 80, false}));

    // Takes both the original target and the memory. The first keeps the rule about whose
    // credentials these are, the second says where to begin, so named() stays on port 80 while
    // target() starts at 8443.
    RequestPolicy second(limits, first.named(), first.memory());
    EXPECT_EQ(8443, second.target().url.port);
    EXPECT_TRUE(second.target().tls);
    EXPECT_TRUE(second.memory().tlsSeen);
    // The redirect and the challenge belong to the first policy's counts. Only what was learned is
    // passed on, not how much of the limits was used.
    EXPECT_EQ(0, second.redirects());
    EXPECT_EQ(0, second.challenges());
    EXPECT_EQ(1, second.limits().maxRedirects);
    EXPECT_EQ(80, second.named().url.port);
    // The challenge heard over TLS there is answered at once.
    EXPECT_NE(nullptr, auth.Authorization("GET", "/v", second).value());
    // Its own redirect limit: one more is taken, a second refused.
    EXPECT_FALSE(second.OnRedirect(RequestTarget{Camera("https://127.0.0.1:8443/w"), true}, "302 Found").refused());
    // The limit of 1 was spent by the redirect just taken, so this one is refused although its
    // target is the same host, port and TLS as before.
    EXPECT_TRUE(second.OnRedirect(RequestTarget{Camera("https://127.0.0.1:8443/x"), true}, "302 Found").refused());
}

TEST(RequestPolicy, RedirectsStopAtTheLimitInForce) {
    struct Row {
        int maxRedirects;
        int followed;
        const char* text;
    } rows[] = {
        {3, 3, "camera redirected more than 3 times (last 307 Temporary Redirect)"},
        {1, 1, "camera redirected more than once (last 307 Temporary Redirect)"},
        {0, 0, "camera redirected more than 0 times (last 307 Temporary Redirect)"},
    };
    for (const Row& row : rows) {
        RequestLimits limits;
        limits.maxRedirects = row.maxRedirects;
        RequestPolicy policy(limits, Camera());
        int followed = 0;
        PolicyVerdict verdict;
        // The target is the same each time, so nothing but the count can end the loop. With a
        // limit of 3 three redirects pass and the fourth is refused; with 0 the first one is.
        while (!(verdict = policy.OnRedirect(RequestTarget{Camera("rtsp://127.0.0.1:554/next"), false},
                                             "307 Temporary Redirect"))
                    .refused())
            ++followed;
        EXPECT_EQ(row.followed, followed) << row.maxRedirects;
        // The text follows the limit in force, with "once" in place of "1 times", and ends with
        // the status line handed to the refused call.
        EXPECT_EQ(row.text, verdict.refusal().text);
        EXPECT_EQ(PolicyRefusal::Kind::Redirects, verdict.refusal().kind);
        // The refused redirect is not counted, so the policy's own number agrees with those
        // actually followed.
        EXPECT_EQ(row.followed, policy.redirects());
    }
}

}  // namespace
}  // namespace media
