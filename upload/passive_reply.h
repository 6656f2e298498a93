// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

// The port in a server's answer to a passive-mode request; -1 when the answer is malformed.
namespace vantrel::upload {

// A 229 reply to "EPSV" (RFC 2428): "229 text (|||port|)", any printable delimiter in place
// of "|".
int epsvPort(const QByteArray& line);

// A 227 reply to "PASV": the last two of the first run of six numbers "h1,h2,h3,h4,p1,p2"
// (each 0 to 255) after the code, with or without parentheses. The address the first four give is
// not read: the data connection goes to the control connection's peer.
int pasvPort(const QByteArray& line);

}  // namespace vantrel::upload
