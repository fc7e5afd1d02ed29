"""Hostile archives, built byte by byte: nothing outside the extraction
directory may be created, truncated, linked, chmod'ed or given times.
A sentinel directory next to the destination must stay as it was."""
import os
import stat
from trovtest import run, expect, check, finish, tempdir
from tarbytes import header, data, archive

tmp = tempdir()
SUMMARY = "Skipped for security reason: path name %d, link name 0.\n"
# The refusals name what leads outside.
DOTDOT = "trov: '%s' contains '..', skipping ...\n"
THROUGH_LINK = "trov: '%s' leads outside the extraction directory through a symbolic link, skipping ...\n"
HARD_LINK = "trov: '%s' is a hard link to '%s' outside the extraction directory, skipping ...\n"


def member(name, payload=b"", typeflag=b"0", mode=0o644, linkname=b"", mtime=1600000000):
    size = len(payload) if typeflag in (b"0", b"") else 0
    return header(name, size=size, typeflag=typeflag, mode=mode, linkname=linkname, mtime=mtime) + data(payload)


def name_of(block):
    return block[:100].split(b"\0")[0].decode()


def sentinel_state(outside):
    """Everything about the outside directory that an escape could change."""
    state = {}
    for entry in sorted(os.listdir(outside)) + ["."]:
        p = os.path.join(outside, entry)
        st = os.lstat(p)
        content = open(p, "rb").read() if stat.S_ISREG(st.st_mode) else None
        state[entry] = (st.st_mode, st.st_nlink, st.st_mtime_ns, st.st_uid, content)
    return state


def setup(label):
    base = os.path.join(tmp, label.replace(" ", "_"))
    outside = os.path.join(base, "outside")
    dest = os.path.join(base, "dest")
    os.makedirs(outside)
    os.makedirs(dest)
    with open(os.path.join(outside, "sentinel"), "wb") as f:
        f.write(b"sentinel\n")
    os.chmod(os.path.join(outside, "sentinel"), 0o644)
    os.utime(os.path.join(outside, "sentinel"), (1000000000, 1000000000))
    os.chmod(outside, 0o755)
    os.utime(outside, (1000000000, 1000000000))
    return base, outside, dest


def extract(label, dest, members, args=()):
    path = os.path.join(os.path.dirname(dest), "hostile.tar")
    with open(path, "wb") as f:
        f.write(archive(*members))
    return run(["-x", f"f={path}"] + list(args), cwd=dest)


def escape_case(label, members, refusals, args=(), prepare=None):
    """refusals: the exact message lines (or functions of the outside path)."""
    base, outside, dest = setup(label)
    if prepare:
        prepare(dest, outside)
    before = sentinel_state(outside)
    members = [m(outside) if callable(m) else m for m in members]
    refusals = [m(outside) if callable(m) else m for m in refusals]
    r = extract(label, dest, members, args)
    expect(f"{label}: refusals", r, rc=254, err_has=refusals + [SUMMARY % len(refusals)])
    check(f"{label}: no other refusal", r.err.count("skipping ...") == len(refusals), r.err)
    check(f"{label}: outside untouched", sentinel_state(outside) == before,
          f"{sentinel_state(outside)} != {before}")
    return dest


# Each way out is refused under its own reason.
REASONS = [
    ("name with ..", [member(b"a/../../outside/new", b"evil\n")], [DOTDOT % "a/../../outside/new"]),
    ("below a link to the outside", [lambda o: member(b"l1", typeflag=b"2", linkname=o.encode()),
                                     member(b"l1/x", b"evil\n")], [THROUGH_LINK % "l1/x"]),
    ("hard link to an absolute target", [lambda o: member(b"h", typeflag=b"1", linkname=(o + "/sentinel").encode())],
     [lambda o: HARD_LINK % ("h", o + "/sentinel")]),
]
for label, members, refusals in REASONS:
    dest = escape_case(f"reason {label}", members, refusals)
    check(f"reason {label}: nothing extracted", sorted(os.listdir(dest)) in ([], ["l1"]), os.listdir(dest))

# Links this archive creates, then members through them: every kind of member.
THROUGH = [
    ("file", lambda d: member(d + b"/sentinel", b"evil\n")),
    ("new file", lambda d: member(d + b"/newfile", b"evil\n")),
    ("directory", lambda d: member(d + b"/newdir/", typeflag=b"5", mode=0o777)),
    ("deep file", lambda d: member(d + b"/a/b/c", b"evil\n")),
    ("symlink", lambda d: member(d + b"/sl", typeflag=b"2", linkname=b"x")),
    ("hard link", lambda d: member(d + b"/hl", typeflag=b"1", linkname=b"inside")),
    ("fifo", lambda d: member(d + b"/fifo", typeflag=b"6")),
]
for link_kind in ("absolute", "dotdot"):
    for what, make in THROUGH:
        def target(outside, kind=link_kind):
            return outside.encode() if kind == "absolute" else b"../../outside"
        label = f"{link_kind} link then {what}"
        escape_case(label, [
            member(b"inside", b"inside\n"),
            lambda o, t=target: member(b"sub/d", typeflag=b"2", linkname=t(o)),
            make(b"sub/d"),
        ], [THROUGH_LINK % name_of(make(b"sub/d"))])

# A link left by an earlier run in the destination.
for what, make in THROUGH:
    escape_case(f"pre-existing link then {what}", [member(b"inside", b"inside\n"), make(b"pre")],
                [THROUGH_LINK % name_of(make(b"pre"))],
                prepare=lambda dest, outside: os.symlink(outside, os.path.join(dest, "pre")))

# Links that stay inside the tree keep working.
base, outside, dest = setup("inside link")
r = extract("inside link", dest, [
    member(b"real/", typeflag=b"5", mode=0o755),
    member(b"in", typeflag=b"2", linkname=b"real"),
    member(b"in/file", b"through\n"),
    member(b"real/deeper/", typeflag=b"5", mode=0o755),
    member(b"hop", typeflag=b"2", linkname=b"real/deeper/../../real"),
    member(b"hop/second", b"second\n"),
])
expect("inside link: status", r, rc=0)
check("inside link: file through link", open(os.path.join(dest, "real/file"), "rb").read() == b"through\n")
check("inside link: file through dotdot link", open(os.path.join(dest, "real/second"), "rb").read() == b"second\n")

# Hard links to files outside: the target is refused, not just the path.
HARDLINKS = [
    ("dotdot target", [member(b"hl", typeflag=b"1", linkname=b"../outside/sentinel")],
     [HARD_LINK % ("hl", "../outside/sentinel")], ()),
    ("absolute target", [lambda o: member(b"hl", typeflag=b"1", linkname=(o + "/sentinel").encode())],
     [lambda o: HARD_LINK % ("hl", o + "/sentinel")], ()),
    ("absolute target with -/", [lambda o: member(b"hl", typeflag=b"1", linkname=(o + "/sentinel").encode())],
     [lambda o: HARD_LINK % ("hl", o + "/sentinel")], ("-/",)),
    ("target through a link", [lambda o: member(b"d", typeflag=b"2", linkname=o.encode()),
                               member(b"hl", typeflag=b"1", linkname=b"d/sentinel")],
     [HARD_LINK % ("hl", "d/sentinel")], ()),
]
for label, members, refused, args in HARDLINKS:
    dest = escape_case(f"hard link {label}", members + [member(b"hl", b"evil\n")], refused, args=args + ("-U",))
    check(f"hard link {label}: no link made", not os.path.exists(os.path.join(dest, "hl")) or
          os.lstat(os.path.join(dest, "hl")).st_nlink == 1)

# -.. trusts the archive: the same hard link is made.
base, outside, dest = setup("trusted hard link")
r = extract("trusted hard link", dest, [member(b"hl", typeflag=b"1", linkname=b"../outside/sentinel")], ["-.."])
expect("trusted hard link: status", r, rc=0)
check("trusted hard link: linked", os.stat(os.path.join(outside, "sentinel")).st_nlink == 2)

# A symbolic link in the way of a regular file is replaced, never written through.
for label, prepare, members in [
    ("left by an earlier run", lambda dest, outside: os.symlink(os.path.join(outside, "sentinel"),
                                                                 os.path.join(dest, "victim")), []),
    ("made by this archive", None, [lambda o: member(b"victim", typeflag=b"2",
                                                     linkname=(o + "/sentinel").encode())]),
    ("relative, made by this archive", None, [member(b"victim", typeflag=b"2", linkname=b"../outside/sentinel")]),
]:
    base, outside, dest = setup(f"link in the way {label}")
    if prepare:
        prepare(dest, outside)
    before = sentinel_state(outside)
    ms = [m(outside) if callable(m) else m for m in members] + [member(b"victim", b"replaced\n", mode=0o600)]
    r = extract(label, dest, ms, ["-U"])
    victim = os.path.join(dest, "victim")
    expect(f"link in the way {label}: status", r, rc=0)
    check(f"link in the way {label}: replaced", not os.path.islink(victim) and
          open(victim, "rb").read() == b"replaced\n")
    check(f"link in the way {label}: outside untouched", sentinel_state(outside) == before)

# A later member swaps an extracted directory for a link before the
# deferred mode and times are applied: the link's target keeps its own.
base, outside, dest = setup("swapped directory")
before = sentinel_state(outside)
r = extract("swapped directory", dest, [
    member(b"sw/", typeflag=b"5", mode=0o777, mtime=1200000000),
    member(b"sw", typeflag=b"2", linkname=outside.encode()),
], ["-U", "-force-remove", "-p"])
expect("swapped directory: reported", r, rc=254,
       err_has="'sw' is not the directory that was extracted, skipping ...\n")
check("swapped directory: link made", os.path.islink(os.path.join(dest, "sw")))
check("swapped directory: outside untouched", sentinel_state(outside) == before,
      f"{sentinel_state(outside)} != {before}")

# Directories resolved for earlier members are reused only while the run has
# not changed the tree: a directory replaced by a link to the outside, or a
# link replaced by a file, is seen as it is now.
base, outside, dest = setup("replaced directory")
before = sentinel_state(outside)
r = extract("replaced directory", dest, [
    member(b"d/", typeflag=b"5", mode=0o755),
    member(b"d/h", typeflag=b"1", linkname=b"missing"),
    member(b"d", typeflag=b"2", linkname=outside.encode()),
    member(b"d/evil", b"evil\n"),
], ["-U", "-force-remove"])
expect("replaced directory: refused", r, rc=254, err_has=THROUGH_LINK % "d/evil")
d_path = os.path.join(dest, "d")
check("replaced directory: link made", os.path.islink(d_path) and os.readlink(d_path) == outside)
check("replaced directory: outside untouched", sentinel_state(outside) == before,
      f"{sentinel_state(outside)} != {before}")

base, outside, dest = setup("replaced link")
r = extract("replaced link", dest, [
    member(b"real/", typeflag=b"5", mode=0o755),
    member(b"l", typeflag=b"2", linkname=b"real"),
    member(b"l/x", b"through the link\n"),
    member(b"l", b"now a file\n"),
    member(b"l/y", b"nowhere\n"),
], ["-U"])
expect("replaced link: l/y has no directory", r, rc=254, err_has="Cannot create 'l/y'.\n")
check("replaced link: first member through the link", os.path.exists(os.path.join(dest, "real/x")))
check("replaced link: l is the file", open(os.path.join(dest, "l"), "rb").read() == b"now a file\n")
check("replaced link: nothing through the old link", not os.path.exists(os.path.join(dest, "real/y")))

# Names with a ".." component; a name that only starts with two dots is fine.
base, outside, dest = setup("dotdot names")
before = sentinel_state(outside)
r = extract("dotdot names", dest, [
    member(b"a/../../outside/sentinel", b"evil\n"),
    member(b"../outside/new", b"evil\n"),
    member(b"a/..b", b"fine\n"),
    member(b"..c", b"fine\n"),
])
expect("dotdot names: refused", r, rc=254, err_has=[
    DOTDOT % "a/../../outside/sentinel", DOTDOT % "../outside/new", SUMMARY % 2])
check("dotdot names: outside untouched", sentinel_state(outside) == before)
check("dotdot names: lookalikes extracted", open(os.path.join(dest, "a/..b"), "rb").read() == b"fine\n" and
      open(os.path.join(dest, "..c"), "rb").read() == b"fine\n")

# Leading slashes are removed (with one warning); the name stays inside.
base, outside, dest = setup("leading slash")
before = sentinel_state(outside)
abs_name = os.path.join(outside, "sentinel").encode()
r = extract("leading slash", dest, [member(abs_name, b"evil\n"), member(b"//twice", b"two\n")])
expect("leading slash: warned once", r, rc=0)
check("leading slash: one warning", r.err.count("WARNING: skipping leading '/' on filenames.\n") == 1, r.err)
check("leading slash: inside", open(os.path.join(dest, abs_name.decode().lstrip("/")), "rb").read() == b"evil\n"
      and open(os.path.join(dest, "twice"), "rb").read() == b"two\n")
check("leading slash: outside untouched", sentinel_state(outside) == before)

# -secure-links refuses link targets that are absolute or climb.
base, outside, dest = setup("secure links")
r = extract("secure links", dest, [
    member(b"s1", typeflag=b"2", linkname=b"/etc/passwd"),
    member(b"s2", typeflag=b"2", linkname=b"a/../../x"),
    member(b"s3", typeflag=b"2", linkname=b"plain"),
], ["-secure-links"])
expect("secure links: refused", r, rc=254, err_has=[
    "'s1' potentially insecure link, skipping ...\n", "'s2' potentially insecure link, skipping ...\n",
    "Skipped for security reason: path name 0, link name 2.\n"])
check("secure links: plain one made", os.readlink(os.path.join(dest, "s3")) == "plain" and
      not os.path.lexists(os.path.join(dest, "s1")))

finish()
