"""One tree with every member type, archived by GNU tar and GNU cpio, listed
by trov's own command line and by the gtar, suntar, tcpio and tpax links;
each line is compared field by field with what GNU tar, GNU cpio and pax
list for the same archive, and its layout with trov's own line formats,
under two time zones."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from trovtest import TROV, check, finish, tempdir, have

if not (have("tar") and have("cpio") and have("pax")):
    print("GNU tar, GNU cpio or pax missing; install tar, cpio and pax")
    sys.exit(1)

tmp = tempdir()
ROOT = os.geteuid() == 0
bindir = os.path.join(tmp, "bin")
os.mkdir(bindir)
for name in ("trov", "gtar", "suntar", "tcpio", "tpax"):
    os.symlink(TROV, os.path.join(bindir, name))
NOW = int(time.time())
DAY = 86400
LONG_TARGET = "x" * 150

# name -> (kind, mode, mtime, extra)
MEMBERS = {
    "file": ("f", 0o644, NOW - 3 * DAY, b"hello\n"),
    "empty": ("f", 0o644, NOW - 3 * DAY, b""),
    "hard": ("h", 0, 0, "file"),
    "sym": ("l", 0, NOW - DAY, "file"),
    "longsym": ("l", 0, NOW - DAY, LONG_TARGET),
    "dir": ("d", 0o755, NOW - 2 * DAY, None),
    "fifo": ("p", 0o600, NOW - 2 * DAY, None),
    "sparse": ("s", 0o644, NOW - 2 * DAY, None),
    "n" * 120: ("f", 0o644, NOW - 2 * DAY, b"long\n"),
    "bad\xff\xfe": ("f", 0o644, NOW - 2 * DAY, b""),
    "with space": ("f", 0o644, NOW - 2 * DAY, b""),
    "nl\nname": ("f", 0o644, NOW - 2 * DAY, b""),
    "back\\slash": ("f", 0o644, NOW - 2 * DAY, b""),
    "tab\tname": ("f", 0o644, NOW - 2 * DAY, b""),
    "old": ("f", 0o644, NOW - 240 * DAY, b""),
    "future": ("f", 0o644, NOW + 10 * DAY, b""),
    "pre1970": ("f", 0o644, -100000, b""),
    "far": ("f", 0o644, 4102444800, b""),
    "suid": ("f", 0o4755, NOW - DAY, b""),
    "suid-noexec": ("f", 0o4644, NOW - DAY, b""),
    "sgid": ("f", 0o2644, NOW - DAY, b""),
    "sgid-exec": ("f", 0o2755, NOW - DAY, b""),
    "sgid-dir": ("d", 0o2705, NOW - DAY, None),
    "sticky": ("d", 0o1777, NOW - DAY, None),
    "sticky-noexec": ("f", 0o1776, NOW - DAY, b""),
    "mode0": ("f", 0, NOW - DAY, b""),
}
if ROOT:
    MEMBERS.update({
        "chr": ("c", 0o620, NOW - DAY, (300, 70000)),
        "blk": ("b", 0o660, NOW - DAY, (8, 1)),
        "owned": ("f", 0o644, NOW - DAY, b"o\n"),
        "noname": ("f", 0o644, NOW - DAY, b""),
    })


def fsname(name):
    return os.fsencode(name.encode("latin-1").decode("utf-8", "surrogateescape"))


def make_tree():
    top = os.path.join(tmp, "src", "t")
    os.makedirs(top)
    for name, (kind, mode, mtime, extra) in MEMBERS.items():
        p = os.path.join(os.fsencode(top), fsname(name))
        if kind == "f":
            with open(p, "wb") as f:
                f.write(extra)
        elif kind == "h":
            os.link(os.path.join(os.fsencode(top), fsname(extra)), p)
        elif kind == "l":
            os.symlink(extra, p)
        elif kind == "d":
            os.mkdir(p)
        elif kind == "p":
            os.mkfifo(p)
        elif kind == "s":
            with open(p, "wb") as f:
                f.truncate(1 << 20)
                f.seek(300000)
                f.write(b"data")
        elif kind in "cb":
            os.mknod(p, (0o20000 if kind == "c" else 0o60000) | mode, os.makedev(*extra))
    for name, (kind, mode, mtime, extra) in MEMBERS.items():
        p = os.path.join(os.fsencode(top), fsname(name))
        if kind in "fdpsbc":
            os.chmod(p, mode)
        if name == "owned":
            os.chown(p, 1, 1)  # ids the system names
        if name == "noname":
            os.chown(p, 54321, 54322)  # ids without names
        if kind != "h":
            os.utime(p, (mtime, mtime), follow_symlinks=False)
    os.utime(top, (NOW - 5 * DAY, NOW - 5 * DAY))
    return os.path.dirname(top)


src = make_tree()
MTIME = {"t": NOW - 5 * DAY}
for name, (kind, mode, mtime, extra) in MEMBERS.items():
    MTIME["t/" + name] = MEMBERS[extra][2] if kind == "h" else mtime


def sh(cmd, env, stdin=None, cwd=None):
    p = subprocess.run(cmd, shell=True, capture_output=True, env={**os.environ, **env, "LC_ALL": "C"},
                       input=stdin, cwd=cwd or tmp)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


# Archives from the peers: GNU tar formats (sparse members kept sparse) and
# cpio formats of GNU cpio, whose names are read NUL-terminated.
ARCHIVES = {}
for fmt in ("gnu", "posix"):
    a = os.path.join(tmp, f"{fmt}.tar")
    rc, _, err = sh(f"tar --format={fmt} -S -cf {a} t", {}, cwd=src)
    check(f"tar {fmt} made", rc == 0, err)
    ARCHIVES[fmt] = ("tar", a)
for fmt in ("newc", "odc"):
    a = os.path.join(tmp, f"{fmt}.cpio")
    rc, _, err = sh(f"find t -print0 | cpio -0 -o -H {fmt} > {a}", {}, cwd=src)
    check(f"cpio {fmt} made", rc == 0, err)
    ARCHIVES[fmt] = ("cpio", a)
STORED_TIME = {"tar": lambda t: t, "newc": lambda t: t & 0xFFFFFFFF, "odc": lambda t: t & (8 ** 11 - 1)}

TAR_START = re.compile(r"^[-hdlpcbsSC][-rwxsStTl]{9} ")
LS_START = re.compile(r"^[-hdlpcbsSCH][-rwxsStTl]{9} ")
TROV_START = re.compile(r"^( *\d+| *\d+ +\d+) [-HdlpcbsSC][-rwxsStTl]{9} ")


def records(text, start):
    """Lines of a listing; a line that does not start a member belongs to a
    name with a newline in it."""
    out = []
    for line in text.split("\n")[:-1]:
        if start.match(line) or not out:
            out.append(line)
        else:
            out[-1] += "\n" + line
    return out


def unquote(text):
    """GNU tar's escapes in names, undone."""
    table = {"n": "\n", "t": "\t", "\\": "\\", "a": "\a", "b": "\b", "f": "\f", "r": "\r", "v": "\v"}
    return re.sub(r"\\([0-7]{3}|.)", lambda m: chr(int(m.group(1), 8)) if len(m.group(1)) == 3
                  else table.get(m.group(1), m.group(1)), text)


def split_target(name, words):
    for w in words:
        i = name.find(f" {w} ")
        if i >= 0:
            return name[:i], w, name[i + len(w) + 2:]
    return name, None, None


GNU_LINE = re.compile(r"^(.)(.{9}) (\S+)/(\S+) +(\d+,\d+|\d+) (\d+)-(\d\d)-(\d\d) (\d\d:\d\d):\d\d (.*)$", re.S)
LS_LINE = re.compile(r"^(.)(.{9}) +(\d+) (\S+) +(\S+) +(\d+, *\d+|\d+) (\w{3}) ([ \d]\d) (\d\d:\d\d| \d{4}) (.*)$",
                     re.S)
TROV_DATE = re.compile(r" \w{3} [ \d]\d \d\d:\d\d \d{4} ")
PAX_DATE = re.compile(r" \w{3} [ \d]\d (?:\d\d:\d\d| \d{4}) ")
MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()


def gnu_members(text):
    out = {}
    for line in records(text, TAR_START):
        m = GNU_LINE.match(line)
        check("GNU tar line parsed", m, repr(line))
        if not m:
            continue
        kind, mode, user, group, size, _, _, _, _, rest = m.groups()
        name, word, target = split_target(rest, ("->", "link to"))
        name = unquote(name)
        out[name.rstrip("/")] = dict(kind=kind, mode=mode, user=user, group=group, size=size,
                                      target=unquote(target) if target else None, stored=name)
    return out


def ls_members(text):
    out = {}
    for line in records(text, LS_START):
        m = LS_LINE.match(line)
        check("pax/cpio line parsed", m, repr(line))
        if not m:
            continue
        kind, mode, nlink, user, group, size, mon, day, when, rest = m.groups()
        name, word, target = split_target(rest, ("->", "=="))
        out[name.rstrip("/")] = dict(kind=kind, mode=mode, nlink=int(nlink), user=user, group=group, size=size,
                                     date=(mon, int(day), when.strip()), target=target, word=word, stored=name)
    return out


def date_fields(sec):
    t = time.localtime(sec)
    return MONTHS[t.tm_mon - 1], t.tm_mday, f"{t.tm_hour:02d}:{t.tm_min:02d}", f"{t.tm_year}"


def recent(sec):
    return NOW - 182 * DAY < sec <= NOW + 60


def size_text(kind, size):
    if kind in "cbp":
        maj, mnr = (int(x) for x in size.split(",")) if "," in size else (0, 0)
        return f"{maj:3d} {mnr:3d}"
    return f"{int(size):7d}"


def trov_kind(ref, label):
    if ref["kind"] == "h":
        return "H"
    if label.endswith("sparse") and ref["container"] == "tar":
        return "S"
    return ref["kind"]


def trov_mode(ref):
    mode = ref["mode"]
    # Set-group-id without group execute: 'l' (mandatory locking) on files.
    if mode[5] == "S" and ref["kind"] != "d":
        mode = mode[:5] + "l" + mode[6:]
    return mode


def suffix(ref, word):
    if ref["kind"] == "h" or ref.get("word") in ("==", "link to"):
        return f" {word} {ref['target']}"
    if ref["kind"] == "l":
        return f" -> {ref['target']}"
    return ""


def tar_line(ref, label, pax):
    """trov's line for the peer's member: own layout, or pax's with -pax-ls."""
    sec = ref["time"]
    mon, day, hm, year = date_fields(sec)
    kind, mode = trov_kind(ref, label), trov_mode(ref)
    size = size_text(ref["kind"], ref["size"])
    nlink = ref["nlink"]
    if pax:
        nlink = 2 if ref["kind"] == "h" and not nlink else nlink
        when = f"{mon} {day:2d} {hm}" if recent(sec) else f"{mon} {day:2d}  {year}"
        return (f"{kind}{mode}  {nlink:2d} {ref['user']:<8} {ref['group']:<8} {size} {when} "
                f"{ref['stored']}{suffix(ref, '==')}")
    links = f" {nlink:2d}" if nlink else ""
    return (f"{size} {kind}{mode} {links} {ref['user']:>3}/{ref['group']:<3} {mon} {day:2d} {hm} {year} "
            f"{ref['stored']}{suffix(ref, 'link to')}")


def reference(container, fmt, archive, env):
    """Peer's fields of every member, with the time the archive holds."""
    if container == "tar":
        rc, out, err = sh(f"tar --full-time -tvf {archive}", env)
        check(f"{fmt}: GNU tar lists", rc == 0, err)
        refs = gnu_members(out)
        for ref in refs.values():
            ref["nlink"] = 0  # tar headers hold no link count
    else:
        rc, out, err = sh(f"cpio -itvn < {archive}", env)
        check(f"{fmt}: GNU cpio lists", rc == 0, err)
        refs = ls_members(out)
        for ref in refs.values():
            if ref["kind"] == "d":
                ref["nlink"] = 1  # directories are read with one link
    for name, ref in refs.items():
        ref["container"] = container
        ref["time"] = STORED_TIME.get(fmt, STORED_TIME["tar"])(MTIME[name])
        if "date" in ref:
            mon, day, hm, year = date_fields(ref["time"])
            check(f"{fmt} {name!r}: peer's date", ref["date"] == (mon, day, hm if recent(ref["time"]) else year),
                  f"{ref['date']} {date_fields(ref['time'])}")
    check(f"{fmt}: every member listed by the peer", set(refs) == set(MTIME), sorted(set(MTIME) ^ set(refs)))
    return refs


def compare(label, refs, out, pax):
    got = records(out, LS_START if pax else TROV_START)
    check(f"{label}: one line per member", len(got) == len(refs), f"{len(got)} {len(refs)}")
    for line in got:
        m = (PAX_DATE if pax else TROV_DATE).search(line)
        body = line[m.end():] if m else line
        name = split_target(body, ("->", "==", "link to"))[0].rstrip("/")
        ref = refs.get(name)
        want = tar_line(ref, name, pax) if ref else None
        check(f"{label} {name!r}", line == want, f"\n got  {line!r}\n want {want!r}")


def run_trov(name, args, env, stdin=None, cwd=None):
    p = subprocess.run([name] + args, executable=TROV, capture_output=True, input=stdin, cwd=cwd or tmp,
                       env={**os.environ, **env, "LC_ALL": "C", "TROV_DEFAULTS_FILE": os.path.join(tmp, "none")})
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


def pax_check(label, fmt, archive, refs, env):
    """pax's own line of each member agrees with the reference on the fields
    pax reads from the archive."""
    rc, out, err = sh(f"pax -v -f {archive}", env)
    out = "".join(line for line in out.splitlines(True) if not line.startswith("pax: "))
    check(f"{label}: pax lists", rc == 0, err)
    for name, p in ls_members(out).items():
        ref = refs.get(name, {})
        same = (p["kind"], p["mode"]) == (("-" if ref.get("kind") == "h" else ref.get("kind")), ref.get("mode"))
        check(f"{label} {name!r}: pax type and mode", same or name.endswith("sparse"), f"{p} {ref}")


for zone in ("UTC", "IST-5:30"):
    env = {"TZ": zone}
    os.environ["TZ"] = zone
    time.tzset()
    for fmt, (container, archive) in ARCHIVES.items():
        refs = reference(container, fmt, archive, env)
        pax_check(f"{zone} {fmt}", fmt, archive, refs, env)
        with open(archive, "rb") as f:
            content = f.read()
        if container == "tar":
            cases = [("trov", ["-tv", f"f={archive}"], False), ("gtar", ["-tvf", archive], False),
                     ("gtar", ["-tvvf", archive], False), ("suntar", ["tvf", archive], False),
                     ("trov", ["-tv", "-pax-ls", f"f={archive}"], True), ("tpax", ["-v", "-f", archive], True)]
        else:
            cases = [("tcpio", ["-itv", "-I", archive], False), ("trov", ["-tv", f"f={archive}"], False),
                     ("tpax", ["-v", "-f", archive], True)]
        for prog, args, pax in cases:
            rc, out, err = run_trov(prog, args, env)
            label = f"{zone} {fmt} {prog} {' '.join(args[:-1])}"
            check(f"{label}: status", rc == 0, err[-400:])
            compare(label, refs, out, pax)


def name_lines(refs, order, links=True):
    out = ""
    for name in order:
        ref = refs[name]
        out += ref["stored"] + (suffix(ref, "link to") if links else "") + "\n"
    return out


def peer_order(archive, env):
    rc, out, err = sh(f"tar -tf {archive}", env)
    return [unquote(n).rstrip("/") for n in records(out, re.compile(r"^t(/|$)"))]


def short_report(ref, prefix=""):
    """The report line of a member while extracting or creating with -v."""
    name = prefix + ref["stored"]
    if ref["kind"] == "d":
        return f"{name} directory"
    if ref["kind"] == "h" or ref.get("word") == "link to":
        return f"{name} link to {ref['target']}"
    if ref["kind"] == "l":
        return f"{name} symbolic link to {ref['target']}"
    if ref["kind"] in "cbp":
        return f"{name} special"
    return None  # size and blocks: checked against the listing's size


def check_reports(label, refs, out, prefix):
    got = records(out, re.compile("^" + re.escape(prefix) + "t(/|$| )"))
    check(f"{label}: one line per member", len(got) == len(refs), f"{len(got)} {len(refs)}")
    for line in got:
        m = re.match(r"^(.*) (\d+) bytes, (\d+) tape blocks$", line, re.S)
        name = (m.group(1) if m else split_target(line, ("->", "symbolic link to", "link to", "directory",
                                                          "special"))[0])[len(prefix):]
        name = re.sub(r" (directory|special)$", "", name).rstrip("/")
        ref = refs.get(name)
        want = short_report(ref, prefix) if ref else None
        if ref and m and want is None:
            size = int(ref["size"])
            ok = int(m.group(2)) == size and (int(m.group(3)) == (size + 511) // 512 or name.endswith("sparse"))
            check(f"{label} {name!r}: size and blocks", ok, repr(line))
        else:
            check(f"{label} {name!r}", line == want, f"\n got  {line!r}\n want {want!r}")


# Names, block numbers, and the lines of extraction and creation (UTC).
env = {"TZ": "UTC"}
os.environ["TZ"] = "UTC"
time.tzset()
for fmt in ("gnu", "posix"):
    archive = ARCHIVES[fmt][1]
    refs = reference("tar", fmt, archive, env)
    order = peer_order(archive, env)
    for prog, args in (("trov", ["-t", f"f={archive}"]), ("gtar", ["-tf", archive]), ("suntar", ["tf", archive])):
        rc, out, err = run_trov(prog, args, env)
        check(f"{fmt} {prog} {args[0]}: names with link suffixes", rc == 0 and out == name_lines(refs, order),
              f"{out[:300]!r} {err[-200:]!r}")
    rc, out, err = run_trov("trov", ["-t", "-tpath", f"f={archive}"], env)
    check(f"{fmt} -tpath: names alone", rc == 0 and out == name_lines(refs, order, False), out[:300])

    # GNU tar's block numbers count the same blocks: the first header of
    # each member, its long-name or extended records included.
    rc, out, err = sh(f"tar --full-time -tvR -f {archive}", env)
    blocks = {}
    for line in records(out, re.compile(r"^block \d+: ")):
        m = re.match(r"^block (\d+): (.*)$", line, re.S)
        if m and not m.group(2).startswith("**"):
            blocks[unquote(GNU_LINE.match(m.group(2)).group(10)).split(" -> ")[0].split(" link to ")[0]
                   .rstrip("/")] = int(m.group(1))
    for verbose in ([], ["-v"]):
        rc, out, err = run_trov("trov", ["-t", "-block-number", *verbose, f"f={archive}"], env)
        got = records(out, re.compile(r"^block +\d+: "))
        for name, line in zip(order, got):
            ref = refs[name]
            body = tar_line(ref, name, False) if verbose else ref["stored"] + suffix(ref, "link to")
            # The member's own header: after the long-name records GNU
            # tar counts from.
            longs = [x for x in (ref["stored"], ref["target"]) if fmt == "gnu" and x and len(x) > 100]
            block = blocks.get(name, -1) + sum(1 + (len(x) + 512) // 512 for x in longs)
            want = f"block {block:9d}: {body}"
            check(f"{fmt} -block-number {verbose} {name!r}", line == want, f"\n got  {line!r}\n want {want!r}")

    # Extraction: one -v gives the report lines, gtar's one -v names alone,
    # two the listing line after "x ".
    for prog, args, kind in (("trov", ["-x", "-v", f"f={archive}"], "report"), ("gtar", ["-xvf", archive], "names"),
                             ("gtar", ["-xvvf", archive], "long"), ("trov", ["-x", "-v", "-v", f"f={archive}"], "long"),
                             ("suntar", ["xvf", archive], "report")):
        dest = tempfile.mkdtemp(dir=tmp)
        rc, out, err = run_trov(prog, args, env, cwd=dest)
        label = f"{fmt} {prog} {' '.join(args[:-1])}"
        check(f"{label}: status", rc == 0, err[-300:])
        if kind == "names":
            check(f"{label}: names", out == name_lines(refs, order, False), out[:300])
        elif kind == "long":
            want = "".join(f"x {tar_line(refs[n], n, False)}\n" for n in order)
            check(f"{label}: lines", out == want, "\n".join(f"{a!r}\n{b!r}" for a, b in
                                                               zip(out.splitlines(), want.splitlines()) if a != b))
        else:
            check_reports(label, refs, out, "x ")
        shutil.rmtree(dest)

# Creation: the same lines with "a " and a slash after directory names.
rc, out, err = run_trov("trov", ["-c", "-v", "f=-", "t"], env, cwd=src)
check("create -v: status", rc == 0, err[-300:])
made = os.path.join(tmp, "made.tar")
rc2, _, _ = run_trov("trov", ["-c", "f=" + made, "t"], env, cwd=src)
refs = reference("tar", "trov", made, env)
lines = subprocess.run([TROV, "-c", "-v", "f=/dev/null", "t"], capture_output=True, cwd=src,
                       env={**os.environ, "TZ": "UTC", "LC_ALL": "C"}).stdout.decode("latin-1")
for name, r in refs.items():
    if r["kind"] == "d" and not r["stored"].endswith("/"):
        r["stored"] += "/"
    # Created members carry the disk's link count; a hard link shows the
    # type and size of the file it links to.
    st = os.lstat(os.path.join(os.fsencode(src), fsname(name)))
    r["nlink"] = st.st_nlink
    r["container"] = "created"  # without -sparse: stored whole
    if r["kind"] == "h":
        r.update(kind="-", size=str(st.st_size), word="link to")
check_reports("create -v", refs, lines, "a ")
rc, out, err = run_trov("trov", ["-c", "-v", "-v", "f=/dev/null", "t"], env, cwd=src)
compare("create -v -v", refs, out.replace("\na ", "\n")[2:] if out.startswith("a ") else out, False)

finish()
