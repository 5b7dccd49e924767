#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-only
# Writes the shell script BitBake runs for each TASK of RECIPE
# (OUTDIR/run.TASK), as BitBake's own build.py writes it: the trap code, the
# task's function with every function and exported variable it uses, a cd to
# the last of the task's dirs, and the call. The task's cleandirs are emptied
# and its dirs made, as BitBake does before running it. Also prints the
# task's prefuncs and postfuncs, which are not run, and S, B and D.
# VAR=VALUE arguments set variables of the recipe first (as a :pn- override
# in local.conf would), e.g. the kernel tree to build against.
# Run inside a build directory (oe-init-build-env): bitbake in PATH.
# Usage: bitbake-task.py RECIPE OUTDIR [VAR=VALUE...] TASK...
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(
    os.path.realpath(shutil.which("bitbake")))), "lib"))
import bb.build  # noqa: E402
import bb.data  # noqa: E402
import bb.tinfoil  # noqa: E402

recipe, outdir = sys.argv[1], sys.argv[2]
sets = [a.split("=", 1) for a in sys.argv[3:] if "=" in a]
tasks = [a for a in sys.argv[3:] if "=" not in a]
with bb.tinfoil.Tinfoil() as tinfoil:
    tinfoil.prepare(quiet=2)
    d = tinfoil.parse_recipe(recipe)
    for var, value in sets:
        d.setVar(var, value)
    fn = d.getVar("FILE")
    for var in ("S", "B", "D"):
        print("%s=%s" % (var, d.getVar(var)))
    for task in tasks:
        ld = bb.build._task_data(fn, task, d)
        ld.setVar("BB_RUNTASK", task)
        ld.delVarFlag("PWD", "export")
        for c in (ld.getVarFlag(task, "cleandirs") or "").split():
            shutil.rmtree(ld.expand(c), ignore_errors=True)
        dirs = ld.expand(ld.getVarFlag(task, "dirs") or "").split()
        for x in dirs:
            os.makedirs(x, exist_ok=True)
        run = os.path.join(outdir, "run." + task)
        with open(run, "w") as script:
            script.write(bb.build.shell_trap_code())
            bb.data.emit_func(task, script, ld)
            if dirs:
                script.write("cd '%s'\n" % dirs[-1])
            script.write("%s\n" % task)
        os.chmod(run, 0o755)
        for f in ("prefuncs", "postfuncs"):
            print("%s[%s] = %s" % (task, f, (ld.getVarFlag(task, f) or "").strip()))
