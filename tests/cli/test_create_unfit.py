"""Owners and times beyond a header's numeric fields: the formats with
base-256 numbers or extended headers archive them exactly (listing and
extraction give them back), the others refuse the member under error
control, archive the rest and exit non-zero."""
import os
import re
from trovtest import run, expect, check, finish, tempdir

tmp = tempdir()
src = os.path.join(tmp, "src")
os.makedirs(os.path.join(src, "d"))
root = os.geteuid() == 0
ENV = {"TZ": "UTC"}

TIMES = {"old": -315619200, "late": 5000000000, "far": 10000000000, "ok": 1500000000}
for name, sec in TIMES.items():
    open(os.path.join(src, name), "w").close()
    os.utime(os.path.join(src, name), (sec, sec))
open(os.path.join(src, "d", "in"), "w").close()
OWNERS = {}
if root:
    for name, ids in (("owned", (300000, 300001)), ("owned7", (3000000, 3000001))):
        open(os.path.join(src, name), "w").close()
        os.chown(os.path.join(src, name), *ids)
        OWNERS[name] = ids
    os.chown(os.path.join(src, "d"), 300000, 0)
    OWNERS["d"] = (300000, 0)
os.utime(os.path.join(src, "d"), (1500000000, 1500000000))
ARGS = sorted(TIMES) + [n for n in ("owned", "owned7") if n in OWNERS] + ["d"]
MEMBERS = ARGS + ["d/in"]


def unfit(fmt, name):
    """The message text for a member the format cannot hold, or None."""
    if fmt not in ("v7tar", "tar", "ustar") or (fmt, name) == ("v7tar", "d"):
        return None
    limit = 0x1FFFFF if fmt == "ustar" else 0x3FFFF
    parts = []
    if name in OWNERS:
        uid, gid = OWNERS[name]
        parts += [f"uid {uid}"] if uid > limit else []
        parts += [f"gid {gid}"] if gid > limit else []
    sec = TIMES.get(name)
    if sec is not None and not 0 <= sec <= 0x1FFFFFFFF:
        parts.append(f"mtime {sec}")
    return ", ".join(parts) or None


def listed(out):
    """name -> (uid, gid, year) from a numeric -tv listing."""
    rows = {}
    for line in out.splitlines():
        m = re.match(r"\s*\d+ \S+\s+(\d+)/(\d+)\s+\w+\s+\d+\s+[\d:]+\s+(-?\d+) (.*)$", line)
        if m:
            rows[m.group(4).rstrip("/")] = (int(m.group(1)), int(m.group(2)), int(m.group(3)))
    return rows


def year(sec):
    import time
    return time.gmtime(sec).tm_year


for fmt in ["v7tar", "tar", "ustar", "trov", "gnutar", "xtrov", "xustar", "exustar", "pax", "suntar"]:
    arch = os.path.join(tmp, f"{fmt}.tar")
    r = run(["-c", f"H={fmt}", f"f={arch}", f"C={src}"] + ARGS, argv0="trov", env=ENV)
    refused = {n: unfit(fmt, n) for n in MEMBERS if unfit(fmt, n)}
    expect(f"{fmt}: status", r, rc=254 if refused else 0)
    for name, what in refused.items():
        check(f"{fmt}: '{name}' refused by name, field and format",
              f"trov: '{name}': {what} out of range for the {fmt} format. Not dumped.\n" in r.err, r.err)
    if refused:
        check(f"{fmt}: counted as too big", f"File too big {len(refused)}," in r.err, r.err)
    else:
        check(f"{fmt}: nothing reported", "out of range" not in r.err and "truncated" not in r.err, r.err)

    lst = listed(run(["-tv", "-numeric", f"f={arch}"], argv0="trov", env=ENV).out)
    # v7tar has no directories: only their content goes in.
    archived = [n for n in MEMBERS if n not in refused and (fmt, n) != ("v7tar", "d")]
    check(f"{fmt}: the others are archived", sorted(lst) == sorted(archived), f"{sorted(lst)} != {archived}")
    for name in archived:
        if name in lst and name in TIMES:
            check(f"{fmt}: '{name}' lists its year", lst[name][2] == year(TIMES[name]), f"{lst[name]}")
        if name in lst and name in OWNERS:
            check(f"{fmt}: '{name}' lists its owner", lst[name][:2] == OWNERS[name], f"{lst[name]}")

    dest = os.path.join(tmp, f"x-{fmt}")
    os.mkdir(dest)
    r = run(["-x", "-p", f"f={arch}", f"C={dest}"], argv0="trov", env=ENV)
    check(f"{fmt}: extracted", r.rc == 0, repr(r))
    for name in archived:
        p = os.path.join(dest, name)
        if not os.path.lexists(p):
            check(f"{fmt}: '{name}' extracted", False)
            continue
        st = os.lstat(p)
        if name in TIMES:
            check(f"{fmt}: '{name}' gets its exact time", st.st_mtime_ns == TIMES[name] * 10**9, st.st_mtime_ns)
        if name in OWNERS:
            check(f"{fmt}: '{name}' gets its owner", (st.st_uid, st.st_gid) == OWNERS[name],
                  (st.st_uid, st.st_gid))

# Error control decides about a refusal as about a file too big.
arch = os.path.join(tmp, "hide.tar")
r = run(["-c", "H=ustar", "errctl=FILETOOBIG old", f"f={arch}", f"C={src}", "old", "ok"], argv0="trov")
expect("a rule hides the refusal", r, rc=0)
check("the hidden refusal prints nothing", "out of range" not in r.err, r.err)
check("the hidden member is still not archived",
      sorted(listed(run(["-tv", "-numeric", f"f={arch}"], argv0="trov").out)) == ["ok"])
finish()
