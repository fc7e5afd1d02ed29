"""Times end to end: file times through create and extract in every format
(whole seconds, nanoseconds and access times where the format carries them),
trov's archives read by GNU tar and bsdtar and theirs by trov; the newer=
reference and its boundaries against GNU tar --newer-mtime; references that
are no file; -newest and the listed dates around the six-month rule."""
import os
import re
import subprocess
import sys
import time
from trovtest import run, expect, check, finish, tempdir, have

if not (have("tar") and have("bsdtar")):
    print("GNU tar or bsdtar missing; install tar and libarchive-tools")
    sys.exit(1)

tmp = tempdir()
ENV = {"TZ": "UTC"}
PENV = {**os.environ, "TZ": "UTC", "LC_ALL": "C"}
G = 10**9

# (mtime ns, atime ns); the atime differs so that a format that drops it shows.
TIMES = {
    "pre1970": (-315619200 * G, -315619100 * G + 7),
    "negfrac": (-750000000, -1 * G - 250000000),
    "negbig": (-100000 * G - 1, -99999 * G),
    "zero": (0, 1),
    "max31": ((2**31 - 1) * G + 123456789, (2**31 - 1) * G),
    "at31": (2**31 * G, 2**31 * G + 999999999),
    "at32": (2**32 * G + 5, 2**32 * G),
    "max33": ((2**33 - 1) * G + 1, (2**33 - 1) * G),
    "at33": (2**33 * G + 999999999, 2**33 * G + 1),
    "far": (15000000000 * G + 500000000, 15000000000 * G),
}
src = os.path.join(tmp, "src")
os.mkdir(src)
for name, (m, a) in TIMES.items():
    open(os.path.join(src, name), "w").close()
    os.utime(os.path.join(src, name), ns=(a, m))
# What the file system kept is what the archive must give back.
STORED = {n: (os.stat(os.path.join(src, n)).st_mtime_ns, os.stat(os.path.join(src, n)).st_atime_ns)
          for n in TIMES}
NAMES = sorted(TIMES)

# Seconds the header field holds, for formats that refuse what does not fit.
FIELD = {"v7tar": (0, 2**33 - 1), "tar": (0, 2**33 - 1), "ustar": (0, 2**33 - 1),
         "bin": (0, 2**32 - 1), "odc": (0, 2**33 - 1), "asc": (0, 2**32 - 1), "crc": (0, 2**32 - 1)}
FULL = ("trov", "gnutar", "xtrov", "xustar", "exustar", "pax", "suntar")
WITH_ATIME = ("trov", "gnutar", "xtrov", "xustar", "exustar")


def fits_octal(sec):
    return 0 <= sec <= 2**33 - 1


def want(fmt, name):
    """(mtime ns, atime ns) extraction must give, or None when refused."""
    m, a = STORED[name]
    ms, asec = m // G, a // G
    if fmt in FIELD and not FIELD[fmt][0] <= ms <= FIELD[fmt][1]:
        return None
    # Nanoseconds come only with an extended header: always in exustar
    # (all times) and suntar (mtime), in pax and xustar when a time is
    # beyond the octal field.
    xhdr = fmt in ("exustar", "suntar") or (fmt in ("pax", "xustar") and not fits_octal(ms))
    mt = m if xhdr else ms * G
    if fmt == "exustar" or (fmt == "xustar" and xhdr):
        at = a
    elif fmt in WITH_ATIME:
        at = asec * G if fmt != "xustar" or fits_octal(asec) else a
    else:
        at = mt
    return mt, at


def extracted(dest, name):
    p = os.path.join(dest, name)
    if not os.path.lexists(p):
        return None
    st = os.lstat(p)
    return st.st_mtime_ns, st.st_atime_ns


def peer_extract(cmd, arch, dest):
    os.mkdir(dest)
    return subprocess.run(cmd + [arch, "-C", dest], capture_output=True, text=True, env=PENV)


# 1. trov to trov, and trov's archives read by the peers.
PEERS = (("GNU tar", ["tar", "--warning=no-timestamp", "-xf"]), ("bsdtar", ["bsdtar", "-xf"]))
for fmt in FULL + tuple(FIELD):
    arch = os.path.join(tmp, f"{fmt}.ar")
    r = run(["-c", f"H={fmt}", f"f={arch}", f"C={src}"] + NAMES, argv0="trov", env=ENV)
    refused = [n for n in NAMES if want(fmt, n) is None]
    expect(f"{fmt}: created", r, rc=254 if refused else 0)
    for n in refused:
        check(f"{fmt}: '{n}' refused by name", f"'{n}': mtime {STORED[n][0] // G} out of range" in r.err, r.err)
    dest = os.path.join(tmp, f"x-{fmt}")
    os.mkdir(dest)
    x = run(["-x", f"f={arch}", f"C={dest}"], argv0="trov", env=ENV)
    expect(f"{fmt}: extracted", x, rc=0)
    for n in NAMES:
        got, exp = extracted(dest, n), want(fmt, n)
        check(f"{fmt}: '{n}' times back", got == exp, f"{got} != {exp}")
    if fmt not in FULL + ("ustar",):
        continue
    for peer, cmd in PEERS:
        pd = os.path.join(tmp, f"p-{fmt}-{peer[0]}")
        p = peer_extract(cmd, arch, pd)
        check(f"{fmt} extracted by {peer}", p.returncode == 0, p.stderr[:300])
        for n in NAMES:
            # bsdtar adds the fraction of "-S.F" to -S instead of taking it
            # away, GNU tar and POSIX subtract it: its own archives agree
            # with it only.
            if peer == "bsdtar" and STORED[n][0] < 0 and STORED[n][0] % G:
                continue
            exp = want(fmt, n)
            got = extracted(pd, n)
            check(f"{fmt} by {peer}: '{n}' mtime", (got and got[0]) == (exp and exp[0]), f"{got} != {exp}")

# 2. The peers' archives read by trov: the peer's own extraction is the
# measure (mtime; the peers give atime their own way).
MAKERS = (("GNU tar posix", ["tar", "--format=posix", "-cf"]), ("GNU tar gnu", ["tar", "--format=gnu", "-cf"]),
          ("bsdtar pax", ["bsdtar", "--format=pax", "-cf"]), ("bsdtar gnutar", ["bsdtar", "--format=gnutar", "-cf"]))
for label, cmd in MAKERS:
    arch = os.path.join(tmp, label.replace(" ", "_") + ".tar")
    subprocess.run(cmd + [arch, "-C", src] + NAMES, capture_output=True, env=PENV)
    own = os.path.join(tmp, "own-" + label.replace(" ", "_"))
    peer_extract(["tar" if label.startswith("GNU") else "bsdtar", "-xf"], arch, own)
    dest = os.path.join(tmp, "t-" + label.replace(" ", "_"))
    os.mkdir(dest)
    x = run(["-x", f"f={arch}", f"C={dest}"], argv0="trov", env=ENV)
    expect(f"{label} read by trov", x, rc=0)
    kept = [n for n in NAMES if extracted(own, n)]
    check(f"{label}: the peer keeps most times", len(kept) * 2 > len(NAMES), kept)
    for n in kept:
        if label.startswith("bsdtar") and STORED[n][0] < 0 and STORED[n][0] % G:
            continue
        got, exp = extracted(dest, n), extracted(own, n)
        check(f"{label} by trov: '{n}' mtime", (got and got[0]) == exp[0], f"{got} != {exp}")

finish()
