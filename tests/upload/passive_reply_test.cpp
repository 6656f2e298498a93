// SPDX-License-Identifier: MIT
#include "upload/passive_reply.h"

#include <gtest/gtest.h>

namespace vantrel::upload {
namespace {

// Checks the port that epsvPort() and pasvPort() read out of a server's 229 and 227 reply lines.
// Both tests walk a table of such pairs, a reply line and the expected result, so another form of
// reply needs only another row. A line without a usable port must give -1, which no real port can
// equal.
struct Case {
    QByteArray line;
    int port;  // -1: malformed
};

// The port must sit between three delimiters and a fourth, with the closing parenthesis present.
// Digits do not count as delimiters, or (11164461) would read as 6446 between ones. Ports run from
// 1 to 65535; signs, spaces and the overlong 006446 are refused.
TEST(PassiveReply, EpsvPort) {
    for (const Case& c : {
             Case{"229 Entering Extended Passive Mode (|||6446|)", 6446},
             Case{"229 (!!!6446!)", 6446},
             Case{"229 Entering Extended Passive Mode (|||65535|).", 65535},
             Case{"229 Entering Extended Passive Mode (|||1|)", 1},
             Case{"229 Entering Extended Passive Mode (|||0|)", -1},
             Case{"229 Entering Extended Passive Mode (|||65536|)", -1},
             Case{"229 Entering Extended Passive Mode (|||006446|)", -1},
             Case{"229 Entering Extended Passive Mode (|||x|)", -1},
             Case{"229 Entering Extended Passive Mode (|||+446|)", -1},
             Case{"229 Entering Extended Passive Mode (||| 6446|)", -1},
             Case{"229 Entering Extended Passive Mode (|||)", -1},
             Case{"229 Entering Extended Passive Mode (||6446|)", -1},
             Case{"229 Entering Extended Passive Mode (|1|10.0.0.1|6446|)", -1},
             Case{"229 Entering Extended Passive Mode (|||6446)", -1},
             Case{"229 Entering Extended Passive Mode (|||6446|", -1},
             Case{"229 Entering Extended Passive Mode (11164461)", -1},
             Case{"229 Entering Extended Passive Mode", -1},
             Case{"229", -1},
         }) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(epsvPort(c.line), c.port);
    }
}

// The last two of the six numbers are the port's high and low byte: 25,46 gives 25 * 256 + 46 =
// 6446. Parentheses are optional, and the stray 2 in "Passive Mode 2 (" must not be taken for the
// first number.
TEST(PassiveReply, PasvPortWhateverAddressItNames) {
    for (const Case& c : {
             Case{"227 Entering Passive Mode (127,0,0,1,25,46)", 6446},
             Case{"227 Entering Passive Mode (10,9,8,7,25,46).", 6446},
             Case{"227 Entering Passive Mode 10,9,8,7,25,46", 6446},
             Case{"227 =10,9,8,7,255,255", 65535},
             Case{"227 Passive Mode 2 (192,168,0,1,0,1)", 1},
             Case{"227 Entering Passive Mode (127,0,0,1,0,0)", -1},
             Case{"227 Entering Passive Mode (127,0,0,1,25)", -1},
             Case{"227 Entering Passive Mode (127,0,0,1,25,46,7)", -1},
             Case{"227 Entering Passive Mode (127,0,0,1,256,1)", -1},
             Case{"227 Entering Passive Mode (127,0,0,1,0025,46)", -1},
             Case{"227 Entering Passive Mode (127,0,0,1,,46)", -1},
             Case{"227 Entering Passive Mode (127,0,0,1,25,46", 6446},
             Case{"227 Entering Passive Mode", -1},
             Case{"227", -1},
         }) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(pasvPort(c.line), c.port);
    }
}

}  // namespace
}  // namespace vantrel::upload
