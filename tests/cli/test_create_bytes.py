"""The bytes trov writes for a fixed tree, pinned per tar format, so that a
change anywhere in the header encoders, the long-name or extended-header
records, padding or blocking shows up as a different archive.

The status-change time cannot be set, and the access time of a hard link's
second name moves when the first name's data is read; times near now are
blanked (header fields and extended-header records alike, the dump date of
exustar's volume header too) together with the header checksum before
hashing. Owner names depend on the account, so the pins hold for root only;
exustar's volume header names the build's processor (x86_64 here)."""
import hashlib
import os
import re
import sys
import time
from trovtest import run, check, finish, tempdir

if os.geteuid() != 0:
    print("skipped: the pinned archives carry root's owner and group")
    sys.exit(0)

tmp = tempdir()
tree = os.path.join(tmp, "tree")
STAMP = 1600000000
LONG = "long-" + "n" * 120  # beyond the 100-byte name field

PINS = {
    "v7tar": "254:99bf357aaafb57068db9372335dcd621fff8c2e045b40300a52efb875b50e951",
    "tar": "254:9a7c4b3c1823716a32b23d47543ce774a19f89d8ae6150e1faea784577f15c77",
    "trov": "0:223d1189d199716a3c386ec835a9e029460204d68a4d592e3d76ee83f620889f",
    "gnutar": "0:27d6603294a3f05ae249190c42a2fc33398cdb9be5e514087fc39960319a389a",
    "ustar": "254:a9c146303496a7fe14565d28036dd0ddf5e018a122f8ac9b27021f27bfe7e99e",
    "xtrov": "0:02c316245e7b6549344e66bd749cfad79e5910ba5aab858057446e5d6f9dc9a8",
    "xustar": "0:606c1a2f7e7efffde8298c6ce29df9a75edc5bf8e59038a2cf25a70fc53b44af",
    "exustar": "0:0c4a383565166e09207a7cb28bd0993b33ba8aabd23796e7bc392cf38933b658",
    "pax": "0:96e086e2779e745cfd3a9fbf22d4ea3418ab5975fa450395be01799adafe5303",
    "suntar": "0:5521bc757caedaf798dd42e9edc57a60735d45cf7416bce859474491ab1d728b",
}


def build_tree():
    os.makedirs(os.path.join(tree, "d"))
    with open(os.path.join(tree, "a"), "wb") as f:
        f.write(b"hello\n")
    with open(os.path.join(tree, "d", "b"), "wb") as f:
        f.write(bytes(range(256)) * 12 + b"tail")
    os.makedirs(os.path.join(tree, "e"))  # one entry a directory: no readdir order
    with open(os.path.join(tree, "e", LONG), "wb") as f:
        f.write(b"")
    os.link(os.path.join(tree, "a"), os.path.join(tree, "h"))
    os.symlink("a", os.path.join(tree, "l"))
    os.chmod(os.path.join(tree, "a"), 0o640)
    os.chmod(os.path.join(tree, "d", "b"), 0o600)
    os.chmod(os.path.join(tree, "e", LONG), 0o644)
    for rel in ("d", "e"):
        os.chmod(os.path.join(tree, rel), 0o755)


def restamp():
    # Reading data may move access times; set them again before each run.
    for rel in ("a", "d/b", "e/" + LONG, "h", "l", "d", "e"):
        os.utime(os.path.join(tree, rel), ns=(STAMP * 10**9, STAMP * 10**9), follow_symlinks=False)


def octal_value(field):
    digits = field.strip(b"\0 ")
    return int(digits, 8) if digits and all(48 <= c <= 55 for c in digits) else None


def is_header(block):
    stored = octal_value(block[148:156])
    if stored is None or block == b"\0" * 512:
        return False
    h = bytearray(block)
    h[148:156] = b" " * 8
    return sum(h) == stored


def normalise(data):
    """Blanks status-change times near now and the checksums they change."""
    now = int(time.time())
    out = bytearray(data)
    for pos in range(0, len(out), 512):
        block = bytes(out[pos:pos + 512])
        if not is_header(block):
            continue
        out[pos + 148:pos + 156] = b"C" * 8
        for m in re.finditer(rb"[0-7]{11}", block):
            if abs(int(m.group(), 8) - now) < 86400:
                out[pos + m.start():pos + m.end()] = b"T" * 11
    def blank(m):
        return b"X" * len(m.group()) if abs(int(m.group(1)) - now) < 86400 else m.group()
    return re.sub(rb"(?:[ac]time|VELKOR\.volhdr\.dumpdate)=(\d+)\.\d+", blank, bytes(out))


build_tree()
for fmt, pin in PINS.items():
    restamp()
    archive = os.path.join(tmp, fmt + ".tar")
    r = run(["-c", "H=" + fmt, "f=" + archive, "C=" + tree, "a", "h", "l", "d", "e"])
    with open(archive, "rb") as f:
        digest = hashlib.sha256(normalise(f.read())).hexdigest()
    # Formats without long names refuse the long one (status 254) and go on.
    got = f"{r.rc}:{digest}"
    check(f"{fmt}: status and archive bytes as pinned", got == pin, f"{got} {r.err[:300]!r}")

finish()
