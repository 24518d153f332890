"""A private PulseAudio server with one null sink, "radio", for whole-host sound tests: ALSA's
default devices go through it in real time, what the host plays comes back on its input,
`paplay --device=radio` feeds the input and `parecord --device=radio.monitor` records the
output."""
import os
import subprocess
import time

TOOLS = ("pulseaudio", "pactl", "paplay", "parecord")


def wait_until(condition, limit=60, what="the condition"):
    """Polls `condition` until it gives something true; fails after `limit` seconds."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"{what} did not come within {limit} s")


class NullSink:
    """Starts the server in `folder` (its runtime folder goes there) and makes the sink the
    default output and its monitor the default input."""

    def __init__(self, folder):
        runtime = os.path.join(folder, "runtime")
        os.mkdir(runtime, 0o700)
        os.environ["XDG_RUNTIME_DIR"] = runtime
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "-L", "module-native-protocol-unix auth-anonymous=1", "-L", "module-null-sink sink_name=radio"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: subprocess.run(["pactl", "info"], capture_output=True).returncode == 0,
                   what="PulseAudio")
        subprocess.run(["pactl", "set-default-sink", "radio"], check=True)
        subprocess.run(["pactl", "set-default-source", "radio.monitor"], check=True)

    def stop(self):
        self.process.terminate()
        self.process.wait()
