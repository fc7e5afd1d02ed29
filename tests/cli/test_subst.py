"""s= substitutions: rejected while the command line is read when malformed,
applied when creating, listing and extracting; a rewritten name meets the
same safety rules as a name from the archive."""
import os
from trovtest import run, expect, check, finish, tempdir
from tarbytes import header, data, archive

tmp = tempdir()


def trov(*args, cwd=None):
    return run(list(args), argv0="trov", cwd=cwd)


def content(path):
    return open(path, "rb").read() if os.path.isfile(path) else None


def put(path, content=b""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


# Malformed substitutions end the run before the archive is touched.
never = os.path.join(tmp, "never.tar")
hundred = [f"s=/a{i}/b/" for i in range(100)]
for label, subst, msg in [
    ("bad option", ["s=/a/b/q"], "trov: Bad substitute option 'q'.\n"),
    ("101st entry", hundred + ["s=/x/y/"], "trov: Too many substitute patterns (max is 100).\n"),
    ("bad pattern", ["s=/[a/b/"], "trov: Bad pattern: '[a'.\n"),
]:
    r = trov("-c", f"f={never}", *subst, tmp)
    expect(f"{label}: fatal usage error", r, rc=255, err=msg)
    check(f"{label}: no archive", not os.path.exists(never))
r = trov("-c", "f=/dev/null", *hundred, tmp + "/nothing-there")
check("100 entries are accepted", "Too many" not in r.err, repr(r))

# Creating under substituted names; listing and extracting show them.
src = os.path.join(tmp, "src")
put(os.path.join(src, "usr/lib/x"), b"x data\n")
put(os.path.join(src, "banana"), b"b\n")
put(os.path.join(src, "skip.me"), b"s\n")
made = os.path.join(tmp, "made.tar")
r = trov("-c", f"f={made}", "s=/usr/opt/", "s=,a,b,g", "s=/skip.me//", "-v", "usr", "banana", "skip.me", cwd=src)
expect("create: null name skipped", r, rc=0, out_has="'skip.me' substitutes to null string, skipping ...\n")
expect("create: members under the new names", trov("-t", f"f={made}"), rc=0,
       out="opt/\nopt/lib/\nopt/lib/x\nbbnbnb\n")

out = os.path.join(tmp, "out")
os.mkdir(out)
r = trov("-x", f"f={made}", "s=/^opt/new/", "s=,bbn,fruit/,", cwd=out)
expect("extract: rc", r, rc=0)
check("extract: renamed file", content(os.path.join(out, "new/lib/x")) == b"x data\n")
check("extract: renamed into a new directory", content(os.path.join(out, "fruit/bnb")) == b"b\n")
check("extract: old names absent", not os.path.exists(os.path.join(out, "opt")))

expect("list: rewritten names, p prints the change", trov("-t", f"f={made}", "s=/x$/y/p"), rc=0,
       out="opt/\nopt/lib/\nopt/lib/y\nbbnbnb\n", err_has="opt/lib/x >> opt/lib/y\n")
# Listing selects by the rewritten name.
expect("list: selection sees the new name", trov("-t", f"f={made}", "s=/bbn/Z/", "pat=Z*"), rc=0, out="Zbnb\n")

# A hard link names its target by the target's archive name, so it follows
# the rewritten target; a symbolic link's target is left as it is.
links = os.path.join(tmp, "links.tar")
with open(links, "wb") as f:
    f.write(archive(header(b"src/hard", size=2), data(b"h\n"),
                    header(b"src/a.txt", typeflag=b"1", linkname=b"src/hard"),
                    header(b"src/sym", typeflag=b"2", linkname=b"hard")))
for n, (argv0, args, target, link) in enumerate([
        ("trov", ["-x", f"f={links}", "s=,^src/,new/,"], "new/hard", "new/a.txt"),
        ("trov", ["-x", f"f={links}", "s=,hard,HARD,"], "src/HARD", "src/a.txt"),
        ("tpax", ["-r", "-f", links, "-s", ",src,out,g"], "out/hard", "out/a.txt"),
        ("trov", ["-x", f"f={links}", "s=,a.txt,b.txt,"], "src/hard", "src/b.txt")]):
    where = os.path.join(tmp, f"links{n}")
    os.mkdir(where)
    r = run(args, argv0=argv0, cwd=where)
    expect(f"hard link {args}: rc", r, rc=0)
    t, l = os.path.join(where, target), os.path.join(where, link)
    check(f"hard link {args}: linked to the renamed target",
          content(l) == b"h\n" and os.path.samefile(t, l), f"{r} {sorted(os.walk(where))}")
    sym = os.path.join(os.path.dirname(t), "sym")
    check(f"hard link {args}: symlink target kept", os.path.islink(sym) and os.readlink(sym) == "hard")

# A peer-independent fixture with one long name: a rewritten name of 1024
# bytes or more is refused and the member skipped.
longarch = os.path.join(tmp, "long.tar")
with open(longarch, "wb") as f:
    f.write(archive(header(b"a", size=2), data(b"a\n"), header(b"b", size=2), data(b"b\n")))
long_out = os.path.join(tmp, "long")
os.mkdir(long_out)
r = trov("-x", f"f={longarch}", "-v", "s=/a/" + "y" * 1030 + "/", cwd=long_out)
expect("overflow: message", r, err_has="Substitution path overflow.\n")
check("overflow: only the other member", sorted(os.listdir(long_out)) == ["b"], str(os.listdir(long_out)))

# A substitution that climbs out of the extraction directory or makes an
# absolute name is held to the rules of archive names: a sentinel outside
# stays untouched.
plain = os.path.join(tmp, "plain.tar")
with open(plain, "wb") as f:
    f.write(archive(header(b"victim", size=4), data(b"evil")))
base = os.path.join(tmp, "safe")
inner = os.path.join(base, "in")
os.makedirs(inner)
sentinel = os.path.join(base, "victim")
put(sentinel, b"keep")
r = trov("-x", f"f={plain}", "s=,victim,../victim,", cwd=inner)
expect("dotdot: refused and counted", r, rc=254,
       err_has=["trov: '../victim' contains '..', skipping ...\n", "path name 1"])
check("dotdot: sentinel kept", content(sentinel) == b"keep")
check("dotdot: nothing made", os.listdir(inner) == [], str(os.listdir(inner)))

r = trov("-x", f"f={plain}", f"s=,victim,{sentinel},", cwd=inner)
expect("absolute: leading slash dropped", r, rc=0, err_has="WARNING: skipping leading '/' on filenames.\n")
check("absolute: sentinel kept", content(sentinel) == b"keep")
check("absolute: made beneath", content(os.path.join(inner, sentinel.lstrip("/"))) == b"evil")

# With -.. the user trusts the names; that still holds for rewritten ones.
trust = os.path.join(base, "trust")
os.makedirs(os.path.join(trust, "d"))
r = trov("-x", "-..", f"f={plain}", "s=,victim,d/../t,", cwd=trust)
check("-..: a '..' that stays inside is taken", r.rc == 0 and os.path.exists(os.path.join(trust, "t")), repr(r))
finish()
