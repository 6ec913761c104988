// SPDX-License-Identifier: GPL-3.0-or-later
// Registration and authentication against a scripted registrar on loopback.
#include "signalling/scripted_peer.h"

namespace orvale::testing_support {
namespace {

// Checks registration against the scripted peer acting as registrar: a digest challenge and the
// retry with credentials, removal, Contact correction when the registrar reports another source
// address in its Via, moving to a new address, and how failures are reported. kChallenge is the
// WWW-Authenticate header each challenge sends. StartRegister sends a REGISTER from a fresh op.
// ContactLines lets each test compare the exact Contact set of a REGISTER, which is how kept
// bindings are told apart from removed ones (expires=0).
constexpr const char* kChallenge =
    "WWW-Authenticate: Digest realm=\"orvale\", nonce=\"n0nce\", qop=\"auth\", algorithm=MD5\r\n";

// The Contact header lines of a message's text, in order.
std::vector<std::string> ContactLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    // After each match of the CRLF-plus-Contact marker, the search position jumps 11 characters,
    // the marker's length, onto the value, which runs to the next CRLF: e.g. "...CRLF Contact:
    // <sip:a> CRLF" gives "<sip:a>". A Contact on the first line or in compact form is not
    // matched.
    while ((at = text.find("\r\nContact: ", at)) != std::string::npos) {
        at += 11;
        lines.push_back(text.substr(at, text.find("\r\n", at) - at));
    }
    return lines;
}

class RegisterTest : public SignallingFixture {
protected:
    // Gives a new op our loopback contact on the fixture's port and registers the
    // address-of-record with the peer as proxy; EXPECT is used because a gtest ASSERT cannot be
    // used in a function that returns a value. The REGISTER is already out when the op is
    // returned.
    SignallingOp* StartRegister(int expires = 3600)
    {
        SignallingOp* op = NewOp();
        const std::string contact = "<sip:me@127.0.0.1:" + std::to_string(port_) + ">";
        signalling_op_set_contact(op, contact.c_str());
        const std::string proxy = "sip:127.0.0.1:" + std::to_string(peer_.port());
        EXPECT_EQ(signalling_register(op, proxy.c_str(), "<sip:me@127.0.0.1>", expires), 0);
        return op;
    }
    ScriptedPeer peer_;
};

TEST_F(RegisterTest, ChallengeAskedThenAuthenticatedThenRegisteredAndRemoved)
{
    SignallingOp* op = StartRegister();
    auto reg = peer_.ReceiveRequest(ctx_, "REGISTER");
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->Header("Expires"), "3600");
    // A 401 with the challenge does not fail the registration: the stack asks for credentials,
    // giving the realm and user name, and parks a pending auth on the op.
    peer_.Send(ScriptedPeer::Answer(*reg, 401, "Unauthorized", kChallenge), reg->source_port);

    auto asked = WaitUpcall("auth_requested");
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->op, op);
    EXPECT_EQ(asked->text1, "orvale");
    EXPECT_EQ(asked->text2, "me");
    EXPECT_TRUE(op->pending_auth != nullptr);

    // Supplying credentials clears the pending auth on the op and in the context, and resends the
    // REGISTER with an Authorization for the realm.
    signalling_authenticate(op, {"me", "", "secret", "orvale"});
    EXPECT_TRUE(op->pending_auth == nullptr);
    EXPECT_TRUE(ctx_->pending_auths.empty());
    auto again = peer_.ReceiveRequest(ctx_, "REGISTER");
    ASSERT_TRUE(again);
    EXPECT_NE(again->Header("Authorization").find("realm=\"orvale\""), std::string::npos);
    peer_.Send(ScriptedPeer::Answer(*again, 200, "OK"), again->source_port);

    auto ok = WaitUpcall("registration_ok");
    ASSERT_TRUE(ok);
    // int1 is 1 for a registration and 0 for a removal; auth_succeeded is already queued along
    // with the 200, so it is read without waiting.
    EXPECT_EQ(ok->int1, 1);
    auto succeeded = WaitUpcall("auth_succeeded", 0);
    ASSERT_TRUE(succeeded);
    EXPECT_EQ(succeeded->text1, "orvale");
    // The 200's Via matched our contact, so no correction REGISTER follows.
    EXPECT_NE(LogText().find("Register has up to date contact, doing nothing."), std::string::npos);

    ASSERT_EQ(signalling_unregister(op), 0);
    auto removal = peer_.ReceiveRequest(ctx_, "REGISTER");
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->Header("Expires"), "0");
    peer_.Send(ScriptedPeer::Answer(*removal, 200, "OK"), removal->source_port);
    auto removed = WaitUpcall("registration_ok");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->int1, 0);
}

TEST_F(RegisterTest, OkWithAnotherReceivedAddressReRegistersBeforeReporting)
{
    SignallingOp* op = StartRegister();
    auto reg = peer_.ReceiveRequest(ctx_, "REGISTER");
    ASSERT_TRUE(reg);
    peer_.Send(
        ScriptedPeer::Answer(*reg, 200, "OK", "", "", "", "peertag",
                             ScriptedPeer::TopViaWith(*reg, ";received=10.9.8.7;rport=5099")),
        reg->source_port);

    auto corrected = peer_.ReceiveRequest(ctx_, "REGISTER");
    ASSERT_TRUE(corrected);
    EXPECT_EQ(CountUpcalls("registration_ok"), 0);
    auto contact = corrected->msg.ContactHostPort();
    ASSERT_TRUE(contact);
    EXPECT_EQ(contact->host, "10.9.8.7");
    EXPECT_EQ(contact->port, 5099);
    EXPECT_EQ(op->contact, "<sip:me@10.9.8.7:5099>");
    // The binding the 200 made for the uncorrected Contact is removed in the same REGISTER.
    const std::string first = "<sip:me@127.0.0.1:" + std::to_string(port_) + ">";
    EXPECT_EQ(ContactLines(corrected->text),
              (std::vector<std::string>{"<sip:me@10.9.8.7:5099>", first + ";expires=0"}));
    // Without a 606 before, the Via keeps our own address.
    EXPECT_EQ(corrected->msg.TopVia()->host, "127.0.0.1");
    EXPECT_NE(LogText().find("Resending new register with updated contact"), std::string::npos);

    // The second 200 shows the same address, which now matches the contact, so the registration is
    // reported.
    peer_.Send(
        ScriptedPeer::Answer(*corrected, 200, "OK", "", "", "", "peertag",
                             ScriptedPeer::TopViaWith(*corrected, ";received=10.9.8.7;rport=5099")),
        corrected->source_port);
    auto ok = WaitUpcall("registration_ok");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->int1, 1);

    // A refresh carries only the binding we hold.
    const std::string proxy = "sip:127.0.0.1:" + std::to_string(peer_.port());
    ASSERT_EQ(signalling_register(op, proxy.c_str(), nullptr, 3600), 0);
    auto refresh = peer_.ReceiveRequest(ctx_, "REGISTER");
    ASSERT_TRUE(refresh);
    EXPECT_EQ(ContactLines(refresh->text), (std::vector<std::string>{"<sip:me@10.9.8.7:5099>"}));
}

TEST_F(RegisterTest, MovingToANewAddressRemovesTheOldBindingInTheSameRegistration)
{
    SignallingOp* op = StartRegister();
    auto reg = peer_.ReceiveRequest(ctx_, "REGISTER");
    ASSERT_TRUE(reg);
    // While the REGISTER is out, the move waits for its answer.
    const std::string moved = "<sip:me@127.0.0.2:" + std::to_string(port_) + ">";
    // -2 means the move could not start while the REGISTER is unanswered; it is repeated after the
    // 200.
    EXPECT_EQ(signalling_register_move(op, moved.c_str(), "127.0.0.2"), -2);
    peer_.Send(ScriptedPeer::Answer(*reg, 200, "OK"), reg->source_port);
    ASSERT_TRUE(WaitUpcall("registration_ok"));

    const std::string old = op->contact;
    // Once the REGISTER is answered, the move sets op->contact at once and sends one REGISTER that
    // adds the new binding and removes the old one with expires=0.
    ASSERT_EQ(signalling_register_move(op, moved.c_str(), "127.0.0.2"), 0);
    EXPECT_EQ(op->contact, moved);
    auto move = peer_.ReceiveRequest(ctx_, "REGISTER");
    ASSERT_TRUE(move);
    EXPECT_EQ(ContactLines(move->text), (std::vector<std::string>{moved, old + ";expires=0"}));
    // The same registration (Call-ID, next CSeq), its Via naming the new address.
    EXPECT_EQ(move->Header("Call-ID"), reg->Header("Call-ID"));
    // CSeq 2 follows the first REGISTER's 1, and Expires keeps the original 3600.
    EXPECT_EQ(move->Header("CSeq"), "2 REGISTER");
    EXPECT_EQ(move->msg.TopVia()->host, "127.0.0.2");
    EXPECT_EQ(move->Header("Expires"), "3600");
    peer_.Send(ScriptedPeer::Answer(*move, 200, "OK"), move->source_port);
    ASSERT_TRUE(WaitUpcall("registration_ok"));

    // The old binding was removed once: a refresh carries only the new one.
    const std::string proxy = "sip:127.0.0.1:" + std::to_string(peer_.port());
    ASSERT_EQ(signalling_register(op, proxy.c_str(), nullptr, 3600), 0);
    auto refresh = peer_.ReceiveRequest(ctx_, "REGISTER");
    ASSERT_TRUE(refresh);
    EXPECT_EQ(ContactLines(refresh->text), (std::vector<std::string>{moved}));
}

TEST_F(RegisterTest, ChallengeSeenFromAnotherHostCorrectsContactWithoutAskingCredentials)
{
    StartRegister();
    auto reg = peer_.ReceiveRequest(ctx_, "REGISTER");
    ASSERT_TRUE(reg);
    // A 401 whose Via shows another address is handled as a correction first: the resent REGISTER
    // has the corrected Contact and no Authorization, and no credentials are asked for.
    peer_.Send(
        ScriptedPeer::Answer(*reg, 401, "Unauthorized", kChallenge, "", "", "peertag",
                             ScriptedPeer::TopViaWith(*reg, ";received=10.9.8.7;rport=5099")),
        reg->source_port);
    auto corrected = peer_.ReceiveRequest(ctx_, "REGISTER");
    ASSERT_TRUE(corrected);
    EXPECT_EQ(corrected->msg.ContactHostPort()->host, "10.9.8.7");
    // A challenge made no binding: nothing to remove.
    EXPECT_EQ(ContactLines(corrected->text).size(), 1u);
    EXPECT_TRUE(corrected->Header("Authorization").empty());
    Pump(50);
    EXPECT_EQ(CountUpcalls("auth_requested"), 0);
    EXPECT_TRUE(ctx_->pending_auths.empty());
}

TEST_F(RegisterTest, After606TheCorrectedRegisterAlsoRewritesItsVia)
{
    SignallingOp* op = StartRegister();
    auto reg = peer_.ReceiveRequest(ctx_, "REGISTER");
    ASSERT_TRUE(reg);
    const std::string seen = ";received=10.9.8.7;rport=5099";
    // A 606 whose Via shows another address sets rewrite_via_on_reregister, so the corrected
    // REGISTER rewrites its Via as well as its Contact, and the 606 itself is not reported.
    peer_.Send(ScriptedPeer::Answer(*reg, 606, "Not Acceptable", "", "", "", "peertag",
                                    ScriptedPeer::TopViaWith(*reg, seen)),
               reg->source_port);
    auto corrected = peer_.ReceiveRequest(ctx_, "REGISTER");
    ASSERT_TRUE(corrected);
    EXPECT_TRUE(op->rewrite_via_on_reregister);
    EXPECT_EQ(corrected->msg.TopVia()->host, "10.9.8.7");
    EXPECT_EQ(corrected->msg.TopVia()->port, 5099);
    EXPECT_EQ(corrected->msg.ContactHostPort()->host, "10.9.8.7");
    EXPECT_EQ(CountUpcalls("registration_failed"), 0);

    // The next failure with an up-to-date contact is reported.
    peer_.Send(ScriptedPeer::Answer(*corrected, 403, "Forbidden", "", "", "", "peertag",
                                    ScriptedPeer::TopViaWith(*corrected, seen)),
               corrected->source_port);
    // A 403 maps to kind failure and reason forbidden, with the status code in int3 and the reason
    // phrase in text1.
    auto failed = WaitUpcall("registration_failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->int1, static_cast<int>(FailureKind::failure));
    EXPECT_EQ(failed->int2, static_cast<int>(FailureReason::forbidden));
    EXPECT_EQ(failed->int3, 403);
    EXPECT_EQ(failed->text1, "Forbidden");
}

TEST_F(RegisterTest, OtherFailuresAreUnknownErrors)
{
    StartRegister();
    auto reg = peer_.ReceiveRequest(ctx_, "REGISTER");
    ASSERT_TRUE(reg);
    // A status with no mapping, such as 503, gives kind unknown_error and reason unknown, and the
    // code is still reported.
    peer_.Send(ScriptedPeer::Answer(*reg, 503, "Service Unavailable"), reg->source_port);
    auto failed = WaitUpcall("registration_failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->int1, static_cast<int>(FailureKind::unknown_error));
    EXPECT_EQ(failed->int2, static_cast<int>(FailureReason::unknown));
    EXPECT_EQ(failed->int3, 503);
}

}  // namespace
}  // namespace orvale::testing_support
