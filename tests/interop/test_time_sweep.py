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


def made(label, stamps):
    """A directory with one empty file per (name, mtime ns)."""
    d = os.path.join(tmp, label)
    os.mkdir(d)
    for name, ns in stamps.items():
        open(os.path.join(d, name), "w").close()
        os.utime(os.path.join(d, name), ns=(ns, ns))
    return d


def trov_members(arch):
    return sorted(l.rstrip("/") for l in run(["-t", f"f={arch}"], argv0="trov").out.splitlines())


def gnu_members(arch):
    p = subprocess.run(["tar", "-tf", arch], capture_output=True, text=True, env=PENV)
    return sorted(p.stdout.split())


# 3. newer=: whole seconds, "newer" is later than the reference's second.
# GNU tar's --newer-mtime keeps what is not older than its date, so the
# same choice there is the reference's second plus one.
for ref_sec in (1500000000, -1000, 2**32 + 7, 2**33 + 3):
    ref_ns = ref_sec * G + 500000000
    stamps = {"same": ref_ns, "ns_after": ref_ns + 1, "sec_start": ref_sec * G,
              "ns_before_next": ref_sec * G + G - 1, "sec_before": ref_ns - G,
              "sec_after": ref_ns + G, "next_sec": (ref_sec + 1) * G}
    d = made(f"newer{ref_sec}", {**stamps, "ref": ref_ns})
    names = sorted(stamps)
    arch, garch = os.path.join(d, "t.tar"), os.path.join(d, "g.tar")
    r = run(["-c", f"f={arch}", f"newer={os.path.join(d, 'ref')}", f"C={d}"] + names, argv0="trov")
    expect(f"newer= {ref_sec}: created", r, rc=0)
    subprocess.run(["tar", "-cf", garch, f"--newer-mtime=@{ref_sec + 1}", "-C", d] + names,
                   capture_output=True, env=PENV)
    check(f"newer= {ref_sec}: the same files as GNU tar", trov_members(arch) == gnu_members(garch),
          f"{trov_members(arch)} != {gnu_members(garch)}")
    check(f"newer= {ref_sec}: the later seconds only",
          trov_members(arch) == sorted(n for n, ns in stamps.items() if ns // G > ref_sec), trov_members(arch))

# -ctime compares the files' change time (now) with the reference's mtime.
now = time.time_ns()
d = made("ctime", {"old": 1000000000 * G, "future": now + 5000 * G, "past_ref": now - 1000 * G,
                   "future_ref": now + 1000 * G})
for ref, flags, members in (("past_ref", [], ["future"]), ("past_ref", ["-ctime"], ["future", "old"]),
                            ("future_ref", [], ["future"]), ("future_ref", ["-ctime"], [])):
    arch = os.path.join(d, "c.tar")
    r = run(["-c", f"f={arch}", f"newer={os.path.join(d, ref)}", f"C={d}", "old", "future"] + flags,
            argv0="trov")
    check(f"newer={ref} {flags}: {members}", r.rc == 0 and trov_members(arch) == members,
          f"{r!r} {trov_members(arch)}")

# A reference that is no file, a date written out for it, or a dangling
# link is refused, never taken as 0 or now, and before the archive is
# opened: an archive already there keeps its content.
os.symlink("missing", os.path.join(d, "dangling"))
for opt, value, msg in (("newer", "2001-01-01", "Cannot stat '2001-01-01'."),
                        ("newer", "@1500000000", "Cannot stat '@1500000000'."),
                        ("newer", os.path.join(d, "dangling"), "Cannot stat"),
                        ("dumpdate", "2001-01-01 00:00", "Cannot trov '2001-01-01 00:00'."),
                        ("dumpdate", os.path.join(d, "dangling"), "Cannot trov")):
    arch = os.path.join(d, "kept.tar")
    run(["-c", f"f={arch}", f"C={d}", "future"], argv0="trov")
    r = run(["-c", f"f={arch}", f"{opt}={value}", f"C={d}", "old"], argv0="trov")
    check(f"{opt}={value!r}: refused", r.rc != 0 and msg in r.err, repr(r))
    check(f"{opt}={value!r}: the archive kept", trov_members(arch) == ["future"], trov_members(arch))
    for mode in ("-r", "-u"):
        r = run([mode, f"f={arch}", f"{opt}={value}", f"C={d}", "old"], argv0="trov")
        check(f"{opt}={value!r} {mode}: refused, nothing added",
              r.rc != 0 and msg in r.err and trov_members(arch) == ["future"], f"{r!r} {trov_members(arch)}")
# The GNU tar date options are refused as well, whatever the date.
for args in (["--after-date=2001-01-01"], ["--after-date", "yesterday"], ["-N", "@0"],
             ["--newer=/etc/passwd"], ["--newer-mtime=1 Jan 1970 00:00:00 -0100"]):
    arch = os.path.join(d, "g.tar")
    os.symlink(os.path.realpath(os.environ.get("TROV_BIN", "build/trov")), os.path.join(d, "gtar")) \
        if not os.path.lexists(os.path.join(d, "gtar")) else None
    r = run(["-cf", arch] + args + ["-C", d, "old"], argv0="gtar", binary=os.path.join(d, "gtar"))
    check(f"gtar {args}: refused", r.rc == 255 and "is not implemented.\n" in r.err, repr(r))
    check(f"gtar {args}: no archive", not os.path.exists(arch), repr(r))


# 4. -newest: signed seconds, then nanoseconds where both carry them; the
# member printed keeps what its extended header gave it.
LONG = "l" * 60 + "/" + "n" * 70
for label, fmt, stamps, winner in (
        ("before 1970", "gnutar", {"a": -5 * G, "b": -3 * G, "c": -4 * G}, "b"),
        ("nanoseconds", "exustar", {"a": 7 * G + 5, "b": 7 * G + 9, "c": 7 * G + 1}, "b"),
        ("long name beyond the digits", "pax", {"a": 2**33 * G + 5, LONG: 2**33 * G + 1000 * G + 1, "c": 0}, LONG)):
    d = made("newest-" + fmt, {})
    for name, ns in stamps.items():
        os.makedirs(os.path.dirname(os.path.join(d, name)), exist_ok=True)
        open(os.path.join(d, name), "w").close()
        os.utime(os.path.join(d, name), ns=(ns, ns))
    arch = os.path.join(d, "n.tar")
    run(["-c", f"H={fmt}", f"f={arch}", f"C={d}"] + list(stamps), argv0="trov")
    r = run(["-tv", "-newest", f"f={arch}"], argv0="trov", env=ENV)
    when = time.strftime("%b %e %H:%M %Y", time.gmtime(stamps[winner] // G))
    members = [l for l in r.out.splitlines() if re.match(r"\s*\d+ -", l)]
    check(f"-newest {label}", r.rc == 0 and len(members) == 1 and members[0].endswith(f" {when} {winner}"),
          f"{r!r} wants {when} {winner}")

# 5. Listed dates: -pax-ls shows the year outside the last 180 days and
# more than a minute ahead; the long listing agrees with GNU tar's in any
# zone, over the days the clocks change.
now = int(time.time())
SIX = 15552000
d = made("ls", {"recent": (now - SIX + 600) * G, "stale": (now - SIX - 600) * G,
                "soon": (now + 20) * G, "ahead": (now + 600) * G, "far": 2**33 * G, "old": -G})
arch = os.path.join(d, "ls.tar")
names = ["recent", "stale", "soon", "ahead", "far", "old"]
run(["-c", "H=exustar", f"f={arch}", f"C={d}"] + names, argv0="trov")
out = run(["-tv", "-pax-ls", f"f={arch}"], argv0="trov", env=ENV).out
for name in names:
    sec = os.stat(os.path.join(d, name)).st_mtime_ns // G
    year = name in ("stale", "ahead", "far", "old")
    shown = time.strftime("%b %e  %Y" if year else "%b %e %H:%M", time.gmtime(sec))
    check(f"-pax-ls {name}", re.search(rf" {re.escape(shown)} {name}$", out, re.M), out)

# Around the 2021 changes in New York, and times either side of 1970 and 2106.
ZONED = [1615705199, 1615705200, 1636264799, 1636264800, 1616830000, -1, 2**32, 0]
d = made("zones", {f"t{i}": sec * G for i, sec in enumerate(ZONED)})
names = [f"t{i}" for i in range(len(ZONED))]
arch = os.path.join(d, "z.tar")
run(["-c", "H=xustar", f"f={arch}", f"C={d}"] + names, argv0="trov")
MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
for tz in ("UTC", "America/New_York", "Europe/Berlin", "Australia/Lord_Howe"):
    ours = run(["-tv", f"f={arch}"], argv0="trov", env={"TZ": tz}).out
    gnu = subprocess.run(["tar", "--full-time", "-tvf", arch], capture_output=True, text=True,
                         env={**PENV, "TZ": tz}).stdout
    theirs = {}
    for line in gnu.splitlines():
        m = re.search(r"(-?\d+)-(\d\d)-(\d\d) (\d\d:\d\d):\d\d (\S+)$", line)
        if m:
            theirs[m.group(5)] = f"{MONTHS[int(m.group(2)) - 1]} {int(m.group(3)):2d} {m.group(4)} {m.group(1)}"
    for name in names:
        m = re.search(rf" (\w{{3}} [ \d]\d \d\d:\d\d) +(-?\d+) {name}$", ours, re.M)
        got = m and f"{m.group(1)} {m.group(2)}"
        check(f"TZ={tz}: {name} as GNU tar lists it", got == theirs.get(name), f"{got} != {theirs.get(name)}")

finish()
