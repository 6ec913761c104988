#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reference reader and writer of the keyed database file format, written on its own from the
format's rules (hashlib for MD5, the openssl command for AES-128-CBC, RC4 written here), so that
the tests can check the client's files against something that does not share its code.

    keyed_format.py decrypt PASSPHRASE KEYED_FILE PLAIN_FILE
    keyed_format.py encrypt PASSPHRASE PLAIN_FILE KEYED_FILE
    keyed_format.py filekey PASSPHRASE            (prints the file key in hex)
    keyed_format.py journal PASSPHRASE JOURNAL    (prints "PAGE_NUMBER HEX_OF_PLAIN_IMAGE" lines)
"""
import hashlib
import struct
import subprocess
import sys

PAGE = 1024
PDF_PAD = bytes.fromhex("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A")


def md5(data):
    return hashlib.md5(data).digest()


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for byte in data:
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out.append(byte ^ s[(s[i] + s[j]) & 0xFF])
    return bytes(out)


def file_key(passphrase):
    user_pad = (passphrase[:32] + PDF_PAD)[:32]
    d = md5(PDF_PAD)
    for _ in range(50):
        d = md5(d)
    owner_key = user_pad
    for i in range(20):
        owner_key = rc4(bytes(b ^ i for b in d), owner_key)
    e = md5(user_pad + owner_key)
    for _ in range(50):
        e = md5(e)
    return e


def page_key(key, n):
    return md5(key + struct.pack("<I", n) + b"sAlT")


def page_iv(n):
    z = n + 1
    seed = b""
    for _ in range(4):
        q = z // 52774
        z = 40692 * (z - 52774 * q) - 3791 * q
        if z < 0:
            z += 2147483399
        seed += struct.pack("<i", z)
    return md5(seed)


def aes(data, key, iv, decrypt):
    args = ["openssl", "enc", "-aes-128-cbc", "-nopad", "-K", key.hex(), "-iv", iv.hex()]
    if decrypt:
        args.append("-d")
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout


def transform_pages(key, data, decrypt):
    if len(data) % PAGE:
        raise SystemExit("file length %d is not a multiple of %d" % (len(data), PAGE))
    out = b""
    for index in range(len(data) // PAGE):
        n = index + 1
        out += aes(data[index * PAGE:(index + 1) * PAGE], page_key(key, n), page_iv(n), decrypt)
    return out


def journal_images(key, data):
    # Rollback journal: 512-byte header, then records of page number (4 bytes big-endian), the
    # encrypted page image and a checksum over the encrypted image's sampled bytes.
    nonce = struct.unpack(">I", data[12:16])[0]
    offset = 512
    while offset + 4 + PAGE + 4 <= len(data):
        n = struct.unpack(">I", data[offset:offset + 4])[0]
        image = data[offset + 4:offset + 4 + PAGE]
        stored = struct.unpack(">I", data[offset + 4 + PAGE:offset + 8 + PAGE])[0]
        check = nonce
        i = PAGE - 200
        while i > 0:
            check = (check + image[i]) & 0xFFFFFFFF
            i -= 200
        if n == 0 or check != stored:
            break
        yield n, aes(image, page_key(key, n), page_iv(n), True)
        offset += 8 + PAGE


def main(argv):
    command = argv[1]
    key = file_key(argv[2].encode())
    if command == "filekey":
        print(key.hex())
    elif command in ("decrypt", "encrypt"):
        with open(argv[3], "rb") as source:
            data = source.read()
        with open(argv[4], "wb") as target:
            target.write(transform_pages(key, data, command == "decrypt"))
    elif command == "journal":
        with open(argv[3], "rb") as source:
            for n, image in journal_images(key, source.read()):
                print(n, image.hex())
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
