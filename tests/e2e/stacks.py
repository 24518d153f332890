"""What every thread of a process is doing, as gdb's backtraces: the message of a test that finds
the host stuck says where, so that a hang seen once on a loaded machine explains itself."""
import shutil
import subprocess

from host import TIME_FACTOR


def stacks(pid, limit=60):
    """gdb's `thread apply all bt` of process `pid`, or a line saying why there is none; gdb
    stops the process only while it reads it."""
    if not shutil.which("gdb"):
        return "(no gdb here to show the threads' stacks)"
    limit *= TIME_FACTOR
    try:
        run = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt"],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace",
                             timeout=limit)
    except subprocess.TimeoutExpired:
        return f"(gdb gave no stacks within {limit} s)"
    # Its standard error holds only notes on missing debugging information, unless it failed.
    return run.stdout if "Thread " in run.stdout else run.stdout + run.stderr
