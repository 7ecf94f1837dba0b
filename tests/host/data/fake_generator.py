"""A stand-in for the outside code generator, driven by environment variables:
FAKE_GEN_OUTPUT  file whose bytes are written to standard output as they are
FAKE_GEN_STDERR  file whose bytes are written to standard error
FAKE_GEN_ARGS    file that receives the arguments (and FAKE_GEN_SHOW_ENV's value) as JSON
FAKE_GEN_SHOW_ENV name of a variable whose value is recorded with the arguments
FAKE_GEN_SIGNAL  signal number the process sends itself at the end
FAKE_GEN_HOLD    file the process waits to see (after recording its arguments)
FAKE_GEN_CHILD   file that receives the pid of a child the process starts first (it sleeps a while)
FAKE_GEN_WRITE   file the process writes anew as an executable (a built game) before it ends
FAKE_GEN_EXIT    exit status (default 0)
"""
import json
import os
import signal
import subprocess
import sys
import time

child = os.environ.get("FAKE_GEN_CHILD")
if child:
    # A tool the generator runs: it outlives a generator that is ended alone.
    helper = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
    with open(child, "w") as f:
        f.write(str(helper.pid))

out = os.environ.get("FAKE_GEN_OUTPUT")
if out:
    with open(out, "rb") as f:
        sys.stdout.buffer.write(f.read())
    sys.stdout.flush()
err = os.environ.get("FAKE_GEN_STDERR")
if err:
    with open(err, "rb") as f:
        sys.stderr.buffer.write(f.read())
    sys.stderr.flush()
args = os.environ.get("FAKE_GEN_ARGS")
if args:
    shown = os.environ.get("FAKE_GEN_SHOW_ENV")
    with open(args, "w") as f:
        json.dump({"argv": sys.argv[1:], "env": os.environ.get(shown) if shown else None}, f)
hold = os.environ.get("FAKE_GEN_HOLD")
if hold:
    # Bounded: a test that never releases it does not leave a process behind.
    for _ in range(600):
        if os.path.exists(hold):
            break
        time.sleep(0.05)
made = os.environ.get("FAKE_GEN_WRITE")
if made:
    with open(made + ".new", "w") as f:
        f.write("#!/bin/sh\n")
    os.chmod(made + ".new", 0o755)
    os.replace(made + ".new", made)
sig = os.environ.get("FAKE_GEN_SIGNAL")
if sig:
    os.kill(os.getpid(), int(sig))
sys.exit(int(os.environ.get("FAKE_GEN_EXIT", "0")))
