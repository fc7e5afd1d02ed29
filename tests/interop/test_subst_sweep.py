"""Substitutions swept over create, list, extract and copy, each compared
with pax -s on the same tree and archive. trov's patterns are not regular
expressions, so every row pairs a trov expression with the pax expression
that means the same: "*" is ".*", "?" is ".", "#x" is "x*", "{a!b}" is
"\\(a\\|b\\)", "^" holds at every scan position, and "\\c" in a replacement
is the byte c (so "\\1" is "1"). bsdtar -s writes the matched text "~";
it is compared on the rows that do not need back-references or groups."""
import os
import subprocess
import sys
from trovtest import run, check, finish, tempdir, have

if not have("pax") or not have("bsdtar") or not have("tar"):
    print("pax, bsdtar or GNU tar missing; install pax, libarchive-tools and tar")
    sys.exit(1)

tmp = tempdir()
tree = os.path.join(tmp, "tree")
for d in ("top/sub/deep", "top/ab"):
    os.makedirs(os.path.join(tree, d))
for n in ("top/a.c", "top/b.h", "top/sub/c.c", "top/sub/deep/x.txt", "top/ab/bab", "top/e&f"):
    with open(os.path.join(tree, n), "w") as f:
        f.write(n)
os.link(os.path.join(tree, "top/a.c"), os.path.join(tree, "top/sub/hard"))
os.symlink("../a.c", os.path.join(tree, "top/sub/sym"))

plain = os.path.join(tmp, "plain.tar")
subprocess.run(["tar", "-cf", plain, "-C", tree, "top"], check=True)
# A cpio archive gives the data of a link group to its last name.
newc = os.path.join(tmp, "plain.newc")
listing = subprocess.run(["find", "top"], cwd=tree, capture_output=True, check=True).stdout
with open(newc, "wb") as f:
    subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=tree, input=listing, stdout=f, check=True)

# (trov expressions, pax expressions, bsdtar takes the pax ones with "~")
ROWS = [
    ([",a,A,"], [",a,A,"], True),
    (["|b|B|g"], ["|b|B|g"], True),
    (["#sub#SUB#"], ["#sub#SUB#"], True),
    ([",\\.c,.C,"], [",\\.c,.C,"], True),
    ([",*.c,&.orig,"], [",.*\\.c,&.orig,"], True),
    ([",?,&&,g"], [",.,&&,g"], True),
    ([",[a-c],<&>,g"], [",[a-c],<&>,g"], True),
    ([",[^/a-z],_,g"], [",[^/a-z],_,g"], True),
    ([",#[^/]/,,"], [",[^/]*/,,"], True),
    ([",{c!h}$,X,"], [",\\(c\\|h\\)$,X,"], False),
    ([",a!b,<&>,g"], [",\\(a\\|b\\),<&>,g"], False),
    ([",#x,X,"], [",x*,X,"], True),
    ([",%,pre/,"], [",^,pre/,"], True),
    ([",^b,B,"], [",b,B,"], True),
    ([",^b,B,g"], [",b,B,g"], True),
    ([",^top/,,"], [",^top/,,"], True),
    ([",a,\\1,"], [",a,1,"], True),
    ([",a,\\n\\\\,"], [",a,n\\\\,"], True),
    ([",&,\\&\\&,"], [",&,\\&\\&,"], False),
    ([",*b.h,,", ",*x.txt$,,"], [",.*b\\.h,,", ",.*x\\.txt$,,"], True),
    # The first expression that matches decides; bsdtar goes on with the others.
    ([",a,A,", ",A,Z,", ",b,B,"], [",a,A,", ",A,Z,", ",b,B,"], False),
    ([",sub,S,", ",c,C,g"], [",sub,S,", ",c,C,g"], False),
    ([",a.c$,moved/a.c,"], [",a\\.c$,moved/a.c,"], True),
]


def opts(flag, exprs):
    return [a for e in exprs for a in (flag, e)]


def tar_names(archive):
    """(names, {hard link: target}) as GNU tar lists them."""
    p = subprocess.run(["tar", "-tvf", archive], capture_output=True, text=True, check=True)
    names, links = set(), {}
    for line in p.stdout.splitlines():
        rest = line.split(None, 5)[5].replace("\\\\", "\\")
        if line[0] == "h":
            rest, target = rest.split(" link to ")
            links[rest] = target
        elif line[0] == "l":
            rest = rest.split(" -> ")[0]
        names.add(rest.rstrip("/"))
    return names, links


def snap(root):
    """Paths with their type, plain file contents, and the hard link groups."""
    entries, inodes = {}, {}
    for dirpath, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(dirpath, n)
            rel = os.path.relpath(p, root)
            st = os.lstat(p)
            if os.path.islink(p):
                entries[rel] = "symlink"
            elif os.path.isdir(p):
                entries[rel] = "dir"
            else:
                entries[rel] = open(p).read()
                inodes.setdefault(st.st_ino, []).append(rel)
    return entries, sorted(sorted(g) for g in inodes.values() if len(g) > 1)


def fresh(label):
    d = os.path.join(tmp, label)
    os.mkdir(d)
    return d


def symlink_kept(root):
    """trov rewrites names only: every symbolic link keeps its target."""
    found = [os.readlink(os.path.join(d, n)) for d, _, fs in os.walk(root) for n in fs
             if os.path.islink(os.path.join(d, n))]
    return all(t == "../a.c" for t in found)


for n, (mine, theirs, bsd_too) in enumerate(ROWS):
    label = " ".join(mine)
    # Creating: the archive's names and hard link targets.
    arc, parc = os.path.join(tmp, f"c{n}.tar"), os.path.join(tmp, f"p{n}.tar")
    r = run(["-c", f"f={arc}", f"C={tree}", "H=ustar"] + [f"s={e}" for e in mine] + ["top"], argv0="trov")
    check(f"{label}: create rc", r.rc == 0, repr(r))
    subprocess.run(["pax", "-w", "-x", "ustar", "-f", parc] + opts("-s", theirs) + ["top"], cwd=tree, check=True)
    want = tar_names(parc)
    got = tar_names(arc)
    check(f"{label}: create names as pax", got == want, f"{got} != {want}")
    if bsd_too:
        barc = os.path.join(tmp, f"b{n}.tar")
        subprocess.run(["bsdtar", "-cf", barc] + opts("-s", [e.replace("&", "~") for e in theirs]) + ["top"],
                       cwd=tree, check=True)
        check(f"{label}: create names as bsdtar", tar_names(barc)[0] == want[0], f"{tar_names(barc)} != {want}")

    # Listing a peer's archive: names, and hard links named by their new targets.
    r = run(["-t", f"f={plain}"] + [f"s={e}" for e in mine], argv0="trov")
    # Directories are left out: pax rewrites their names without the "/"
    # they carry in the archive, trov with it.
    listed = set()
    for line in r.out.splitlines():
        if " link to " in line:
            line, target = line.split(" link to ")
            check(f"{label}: list hard link target", target == want[1].get(line), f"{line} -> {target} {want[1]}")
        if not line.endswith("/"):
            listed.add(line.split(" -> ")[0])
    p = subprocess.run(["pax", "-v", "-f", plain] + opts("-s", theirs), capture_output=True, text=True, check=True)
    paxed = {ln.split(None, 8)[8].split(" == ")[0].split(" -> ")[0] for ln in p.stdout.splitlines() if ln[0] not in "dp"}
    check(f"{label}: list as pax", r.rc == 0 and listed == paxed, f"{r!r} vs {paxed}")

    # Extracting and copying: the trees, hard links joined under the new names.
    # pax -r trips over directories after an empty replacement, so bsdtar
    # reads where it can.
    reader, reader_exprs = (["bsdtar", "-x"], [e.replace("&", "~") for e in theirs]) if bsd_too else (["pax", "-r"], theirs)
    for mode, ours, peer in [
            ("extract", lambda d: run(["-x", f"f={plain}"] + [f"s={e}" for e in mine], argv0="trov", cwd=d),
             lambda d: subprocess.run(reader + ["-f", plain] + opts("-s", reader_exprs), cwd=d, check=True)),
            ("copy", lambda d: run(["-rw"] + opts("-s", mine) + ["top", d], argv0="tpax", cwd=tree),
             lambda d: subprocess.run(["pax", "-rw"] + opts("-s", theirs) + ["top", d], cwd=tree, check=True)),
            ("newc extract", lambda d: run(["-x", f"f={newc}"] + [f"s={e}" for e in mine], argv0="trov", cwd=d),
             lambda d: subprocess.run(["bsdtar", "-x", "-f", newc] + opts("-s", [e.replace("&", "~") for e in theirs]),
                                      cwd=d, check=True))]:
        if mode == "newc extract" and not bsd_too:
            continue
        a, b = fresh(f"{mode}{n}"), fresh(f"{mode}{n}p")
        r = ours(a)
        peer(b)
        check(f"{label}: {mode} rc", r.rc == 0, repr(r))
        check(f"{label}: {mode} as pax", snap(a) == snap(b), f"{snap(a)} != {snap(b)}")
        check(f"{label}: {mode} symlink targets kept", symlink_kept(a))

# A directory whose name is emptied when creating is left out with all it
# holds; when extracting each member is taken on its own, so its files
# still come out. The group matches the name with and without its "/".
gone = ",^top/sub/deep{/!%}$,,"
arc = os.path.join(tmp, "gone.tar")
r = run(["-c", f"f={arc}", f"C={tree}", "-v", f"s={gone}", "top"], argv0="trov")
check("emptied directory: create rc and message",
      r.rc == 0 and "'top/sub/deep' substitutes to null string, skipping ...\n" in r.out, repr(r))
names = tar_names(arc)[0]
check("emptied directory: its subtree left out",
      "top/sub" in names and not any(n.startswith("top/sub/deep") for n in names), str(names))
out = fresh("gone")
r = run(["-x", f"f={plain}", "-v", f"s={gone}"], argv0="trov", cwd=out)
check("emptied directory: extract skips only the member",
      r.rc == 0 and "'top/sub/deep/' substitutes to null string, skipping ...\n" in r.out
      and os.path.isfile(os.path.join(out, "top/sub/deep/x.txt")), repr(r))

# "p" reports each rewritten member once, as "old >> new", also when a
# hard link's target is rewritten with it; names left alone are not shown.
listed = run(["-t", f"f={plain}", "s=,a,A,"], argv0="trov").out
renamed = [f"{n.replace('A', 'a')} >> {n}" for n in
           (ln.split(" link to ")[0].split(" -> ")[0] for ln in listed.splitlines()) if "A" in n]
for mode, r in [("list", run(["-t", f"f={plain}", "s=,a,A,p"], argv0="trov")),
                ("extract", run(["-x", f"f={plain}", "s=,a,A,p"], argv0="trov", cwd=fresh("print")))]:
    shown = [ln for ln in r.err.splitlines() if " >> " in ln]
    check(f"p: {mode} shows one line per rewritten name", r.rc == 0 and shown == renamed, f"{shown} != {renamed}")

# Malformed expressions end a pax run before the archive is read; the
# delimiter cannot be escaped, so "\," ends the pattern.
for expr, msg in [(",a\\,b,c,", "Bad substitute option 'c'."), ("/", "Bad pattern: ''."),
                  (",a,A,pz", "Bad substitute option 'z'."), (",{a,b,", "Bad pattern: '{a'.")]:
    r = run(["-r", "-f", plain, "-s", expr], argv0="tpax", cwd=fresh(f"bad{len(os.listdir(tmp))}"))
    check(f"tpax -s {expr}: refused", r.rc == 255 and r.err == f"tpax: {msg}\n", repr(r))
finish()
