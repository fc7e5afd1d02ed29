"""errctl= rules from files and from the command line, as the driver reads them."""
import os
from trovtest import run, expect, finish, tempdir

tmp = tempdir()
good = os.path.join(tmp, "rules")
with open(good, "w") as f:
    f.write("OPEN|READ *.tmp\nWARN|STAT *\nABORT|SECURITY /etc/*\n")
bad_flag = os.path.join(tmp, "bad-flag")
with open(bad_flag, "w") as f:
    f.write("OPEN *.tmp\nOPNE|READ *\n")
warn_only = os.path.join(tmp, "warn-only")
with open(warn_only, "w") as f:
    f.write("WARN *\n")
one_word = os.path.join(tmp, "one-word")
with open(one_word, "w") as f:
    f.write("OPEN\n")
missing = os.path.join(tmp, "no-such-rules")

# A good rule file and an inline rule pass on to the operation (listing an
# empty standard input).
for args in (["-t", f"errctl={good}"], ["-t", "errctl=OPEN *.tmp"], ["-t", "-data-change-warn"]):
    expect(f"accepted {args}", run(args, argv0="trov"), rc=0,
           err="trov: Hard EOF on input, first EOF block is missing at -1.\n"
               "trov: 0 blocks + 0 bytes (total of 0 bytes = 0.00k).\n")

cases = [
    ([f"errctl={bad_flag}"], 255, "trov: Bad flag 'OPNE|READ'\n"),
    ([f"errctl={warn_only}"], 255, "trov: Bad error condition 'WARN *'.\n"),
    ([f"errctl={one_word}"], 255, "trov: Bad error configuration line 'OPEN'.\n"),
    ([f"errctl={missing}"], 2, f"trov: No such file or directory. Cannot open '{missing}'.\n"),
    (["errctl=BOGUS *"], 2, "trov: No such file or directory. Cannot open 'BOGUS *'.\n"),
    (["errctl=WARN *"], 255, "trov: Bad error condition 'WARN *'.\n"),
    # Rule patterns are compiled by the selection's matcher: the same
    # malformed patterns are refused.
    (["errctl=OPEN {a"], 255, "trov: Bad errctl pattern: '{a'.\n"),
    (["errctl=OPEN *.tmp\\"], 255, "trov: Bad errctl pattern: '*.tmp\\'.\n"),
]
for args, rc, err in cases:
    expect(f"rules {args}", run(["-t"] + args, argv0="trov", cwd=tmp), rc=rc, err=err)

finish()
