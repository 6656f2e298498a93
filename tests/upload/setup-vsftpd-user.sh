#!/bin/sh
# SPDX-License-Identifier: MIT
# Creates the local account that the vsftpd tests and benchmark log in with. Idempotent; run as
# root. Its password is fixed and known to the tests: the account is for this machine's tests only.
set -eu
user=vantrelftp
password=vantrel-test-pass
if [ "$(id -u)" -ne 0 ]; then
    echo "setup-vsftpd-user: must run as root" >&2
    exit 1
fi
if ! id "$user" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/sh "$user"
fi
echo "$user:$password" | chpasswd
