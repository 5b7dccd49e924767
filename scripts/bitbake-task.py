#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-only
# Writes the shell script BitBake runs for each TASK of RECIPE
# (OUTDIR/run.TASK), as BitBake's own build.py writes it: the trap code, the
# task's function with every function and exported variable it uses, a cd to
# the last of the task's dirs, and the call. The task's cleandirs are emptied
# and its dirs made, as BitBake does before running it. Also prints the
# task's prefuncs and postfuncs, which are not run, and S, B, D and PKGDEST.
# VAR=VALUE arguments set variables of the recipe first (as a :pn- override
# in local.conf would), e.g. the kernel tree to build against.
# The TASK "package" is oe-core's packaging of D as do_install left it, run
# here: do_package's copy into PKGD and its permissions, then every function
# of PACKAGESPLITFUNCS (the kernel modules' split, populate_packages with its
# installed-vs-shipped check), then do_package_qa's per-file and per-package
# checks (QAPATHTEST, QAPKGTEST) of WARN_QA and ERROR_QA; not what needs
# other recipes' package data or native tools (stripping, shlibs, file
# dependencies, the runtime dependency checks), nor what needs pseudo, under
# which a build gives the files root's ownership: here the files keep the
# build user's, so the chown calls are left out and so is the check that no
# file is the build user's (host-user-contaminated). It prints each
# package's files, RPROVIDES and RDEPENDS, and exits 1 on a QA error.
# Run inside a build directory (oe-init-build-env): bitbake in PATH.
# -r CONF: read CONF before the build's configuration, as bitbake -r does.
# Usage: bitbake-task.py [-r CONF] RECIPE OUTDIR [VAR=VALUE...] TASK...
import glob
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(
    os.path.realpath(shutil.which("bitbake")))), "lib"))
import bb.build  # noqa: E402
import bb.data  # noqa: E402
import bb.tinfoil  # noqa: E402

args = sys.argv[1:]
prefile = []
if args[0] == "-r":
    prefile, args = [args[1]], args[2:]
recipe, outdir = args[0], args[1]
sets = [a.split("=", 1) for a in args[2:] if "=" in a]
tasks = [a for a in args[2:] if "=" not in a]


def load_python(d):
    """OE's Python modules, as the layer's addpylib line imports them, and
    the classes' def functions, where the recipe's python functions look
    for them."""
    ctx = bb.utils.get_context()
    for mod in (d.getVar("BB_GLOBAL_PYMODULES") or "").split():
        ctx.setdefault(mod, __import__(mod))
    for layer in (d.getVar("BBLAYERS") or "").split():
        if os.path.isdir(os.path.join(layer, "lib", "oe")):
            sys.path.insert(0, os.path.join(layer, "lib"))
    ctx["oe"] = __import__("oe")
    for mod in getattr(ctx["oe"], "BBIMPORTS", []):
        __import__("oe." + mod)
    for name in d.keys():
        if name.isupper() or not d.getVarFlag(name, "python"):
            continue
        text = d.getVar(name, False) or ""
        if text.startswith("def "):
            bb.methodpool.insert_method(name, text, d.getVar("FILE"), 0)


def package(d):
    load_python(d)
    os.chown = os.lchown = lambda *args, **kwargs: None
    import oe.package
    import oe.qa
    for f in ("package_setup_pkgv", "perform_packagecopy"):
        bb.build.exec_func(f, d)
    for f in (d.getVar("PACKAGE_PREPROCESS_FUNCS") or "").split():
        bb.build.exec_func(f, d)
    oe.package.fixup_perms(d)
    for f in (d.getVar("PACKAGESPLITFUNCS") or "").split():
        bb.build.exec_func(f, d)
    pkgdest = d.getVar("PKGDEST")
    g = bb.utils.get_context()
    g["pkgfiles"] = {}
    for pkg in d.getVar("PACKAGES").split():
        files = []
        for root, _, names in os.walk(os.path.join(pkgdest, pkg)):
            files += [os.path.join(root, n) for n in names]
        g["pkgfiles"][pkg] = files
        names = (os.path.relpath(f, os.path.join(pkgdest, pkg)) for f in files)
        print("package %s: %s" % (pkg, " ".join(sorted(names))))
        for var in ("RPROVIDES", "RDEPENDS"):
            print("%s:%s = %s" % (var, pkg, " ".join(
                (d.getVar("%s:%s" % (var, pkg)) or "").split())))
    checks = qa(d, g)
    oe.qa.exit_if_errors(d)
    print("package: %d QA checks, no QA error" % checks)


def qa(d, g):
    """do_package_qa's checks on the files and the packages: its test
    matrices, as each release's insane.bbclass reads them."""
    import inspect
    if "package_qa_walk" not in g:
        sys.exit("bitbake-task.py: no package_qa_walk (insane.bbclass)")
    g["cpath"] = g["oe"].cachedpath.CachedPath()
    ran = set()
    for pkg in d.getVar("PACKAGES").split():
        skip = set((d.getVar("INSANE_SKIP") or "").split() +
                   (d.getVar("INSANE_SKIP:" + pkg) or "").split() +
                   ["host-user-contaminated"])
        found = {}
        for matrix in ("QAPATHTEST", "QAPKGTEST"):
            tests = d.getVarFlags(matrix) or {}
            found[matrix] = [
                [g[tests[t]] for t in (d.getVar(level) or "").split()
                 if t not in skip and t in tests and tests[t] in g]
                for level in ("WARN_QA", "ERROR_QA")]
            ran |= {f.__name__ for f in sum(found[matrix], [])}
        walk = g["package_qa_walk"]
        if len(inspect.signature(walk).parameters) == 4:
            walk(*found["QAPATHTEST"], pkg, d)
            g["package_qa_package"](*found["QAPKGTEST"], pkg, d)
        else:
            walk(sum(found["QAPATHTEST"], []), pkg, d)
            for func in sum(found["QAPKGTEST"], []):
                func(pkg, d)
    return len(ran)


def recipe_file(d, pn):
    """The one file of BBFILES that is recipe PN, found as BitBake's
    collection finds it, without the parse of every recipe that
    tinfoil.parse_recipe needs (a minute or more on a small machine, again
    for each -r file)."""
    found = sorted(set(
        f for pattern in (d.getVar("BBFILES") or "").split()
        for f in glob.glob(pattern)
        if re.fullmatch(re.escape(pn) + r"(_[^/]*)?\.bb", os.path.basename(f))))
    if len(found) != 1:
        sys.exit("bitbake-task.py: %d recipes %s in BBFILES: %s" % (
            len(found), pn, " ".join(found)))
    return found[0]


with bb.tinfoil.Tinfoil() as tinfoil:
    tinfoil.prepare(config_only=True,
                    config_params=bb.tinfoil.TinfoilConfigParameters(
                        True, quiet=2, prefile=prefile))
    # no other layer appends to the recipe: its file alone
    d = tinfoil.parse_recipe_file(recipe_file(tinfoil.config_data, recipe),
                                  appends=False)
    for var, value in sets:
        d.setVar(var, value)
    fn = d.getVar("FILE")
    for var in ("S", "B", "D", "PKGDEST"):
        print("%s=%s" % (var, d.getVar(var)))
    for task in tasks:
        t = "do_package" if task == "package" else task
        ld = bb.build._task_data(fn, t, d)
        ld.setVar("BB_RUNTASK", t)
        ld.delVarFlag("PWD", "export")
        for c in (ld.getVarFlag(t, "cleandirs") or "").split():
            shutil.rmtree(ld.expand(c), ignore_errors=True)
        dirs = ld.expand(ld.getVarFlag(t, "dirs") or "").split()
        for x in dirs:
            os.makedirs(x, exist_ok=True)
        if task == "package":
            package(ld)
            continue
        run = os.path.join(outdir, "run." + task)
        with open(run, "w") as script:
            script.write(bb.build.shell_trap_code())
            bb.data.emit_func(task, script, ld)
            if dirs:
                script.write("cd '%s'\n" % dirs[-1])
            script.write("%s\n" % task)
        os.chmod(run, 0o755)
        for f in ("prefuncs", "postfuncs"):
            print("%s[%s] = %s" % (
                task, f, (ld.getVarFlag(task, f) or "").strip()))
