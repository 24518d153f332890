"""A private PulseAudio server with one null sink, "radio", as the default output and its monitor
as the default input: ALSA's default devices go through it in real time, so what is played into
the sink with paplay is what the host hears, and what the host plays can be recorded from the
monitor with parecord."""
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

from host import TIME_FACTOR, Host, stat_fields

TOOLS = ("pulseaudio", "pactl", "paplay", "parecord")

# ALSA's configuration with its default devices on the test's server. PulseAudio's own hook maps
# them to PulseAudio only when it finds a server answering at the moment ALSA reads its
# configuration, and leaves no default device at all otherwise; it still runs, and when it finds
# the server it maps them the same way.
ALSA_CONFIG = """<confdir:alsa.conf>
pcm.!default {{
    type pulse
    server "{server}"
    hint {{
        show on
        description "Playback/recording through the PulseAudio sound server"
    }}
}}
ctl.!default {{
    type pulse
    server "{server}"
}}
"""


# The test's priority before NullSink raises it for the sound chain.
ORDINARY_NICE = os.getpriority(os.PRIO_PROCESS, 0)


def wait_until(condition, limit=60, what="the condition"):
    """Polls `condition` until it gives something true; fails after `limit` seconds (times the
    build's time factor)."""
    limit *= TIME_FACTOR
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"{what} did not come within {limit} s")


class NullSink:
    """Runs the server with its own runtime folder under `folder` until stop()."""

    def __init__(self, folder):
        # The sound server, the recorder and the host started after this carry sound in real
        # time: on a busy machine they go before the load where the system allows it, so that a
        # late wake-up does not cut a gap into a picture on the air. A raised priority is
        # inherited by every process started from here on.
        try:
            os.setpriority(os.PRIO_PROCESS, 0, -10)
        except PermissionError:
            pass
        runtime = os.path.join(folder, "pulse-runtime")
        os.makedirs(runtime, 0o700, exist_ok=True)
        os.environ["XDG_RUNTIME_DIR"] = runtime
        alsa_config = os.path.join(folder, "asound.conf")
        with open(alsa_config, "w", encoding="utf-8") as f:
            f.write(ALSA_CONFIG.format(server="unix:" + os.path.join(runtime, "pulse", "native")))
        os.environ["ALSA_CONFIG_PATH"] = alsa_config
        self.server = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "-L", "module-native-protocol-unix auth-anonymous=1", "-L", "module-null-sink sink_name=radio"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: subprocess.run(["pactl", "info"], capture_output=True).returncode == 0,
                   what="PulseAudio")
        subprocess.run(["pactl", "set-default-sink", "radio"], check=True)
        subprocess.run(["pactl", "set-default-source", "radio.monitor"], check=True)

    def play(self, wav):
        """Plays the file into the sink in real time; returns when it has been played."""
        subprocess.run(["paplay", "--device=radio", wav], check=True)

    def record(self, wav):
        """Starts recording what is played on the sink into `wav`, as 16-bit mono at 48000 Hz,
        until end_recording(); returns once the recording runs, so that a sound played from then
        on is recorded from its start however late the recorder got going."""
        self.recorder = subprocess.Popen(["parecord", "--device=radio.monitor", "--rate=48000", "--channels=1",
                                          "--format=s16le", "--file-format=wav", wav])
        recorder = f'application.process.id = "{self.recorder.pid}"'
        wait_until(lambda: recorder in self._listed("source-outputs"), what="the recording")

    def end_recording(self):
        """Ends the recording; the file is complete when this returns."""
        self.recorder.send_signal(signal.SIGINT)
        self.recorder.wait()

    def hold(self):
        """Holds the server still, as a machine that gives it no CPU would, until release();
        returns once every thread of it has stopped."""
        self.server.send_signal(signal.SIGSTOP)
        wait_until(lambda: self._threads_in("T"), what="the held server")

    def release(self):
        """Lets a held server run again; it then catches up with the time it lost."""
        self.server.send_signal(signal.SIGCONT)

    def hold_for(self, seconds):
        """Holds the server still for `seconds`, counted from when it has stopped."""
        self.hold()
        try:
            time.sleep(seconds)
        finally:
            self.release()

    def _threads_in(self, states):
        """Whether every thread of the server is in one of `states` (letters of /proc's stat)."""
        found = [fields[0] for fields in _thread_stats(self.server.pid)]
        return bool(found) and all(state in states for state in found)

    def queued(self):
        """How many seconds of sound each client's playback stream has queued in the server."""
        return [int(usec) / 1e6 for usec in re.findall(r"Buffer Latency: (\d+) usec", self._listed("sink-inputs"))]

    @staticmethod
    def _listed(kind):
        """pactl's list of the server's objects of `kind`, in its untranslated words."""
        return subprocess.run(["pactl", "list", kind], capture_output=True, text=True, check=True,
                              env=dict(os.environ, LC_ALL="C")).stdout

    def kill(self, sig):
        """Ends the server with `sig` at once, as a crash (SIGKILL) or a shutdown (SIGTERM) would;
        returns once it has ended. A new NullSink on the same folder serves the same clients."""
        self.server.send_signal(sig)
        self.server.wait()

    def stop(self):
        self.kill(signal.SIGTERM)


def _thread_stats(pid):
    """The stat fields (host.stat_fields) of each thread of process `pid`, with the thread's id
    last; none once the process is gone."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return []  # ended
    return [fields + [tid] for tid in tasks if (fields := stat_fields(f"/proc/{pid}/task/{tid}"))]


def _raised_threads(pid):
    """The threads of process `pid` above the test's own priority (a nice value below its own)."""
    return [int(fields[-1]) for fields in _thread_stats(pid) if int(fields[16]) < ORDINARY_NICE]


def _ordinary_threads(pid):
    """The threads of process `pid` on the ordinary time-shared scheduling policy."""
    return [int(fields[-1]) for fields in _thread_stats(pid) if int(fields[38]) == os.SCHED_OTHER]


def _until_none(find, change):
    """Changes each thread that `find` gives until it gives none: a thread started meanwhile by
    one not changed yet takes that one's scheduling."""
    while found := find():
        for tid in found:
            try:
                change(tid)
            except ProcessLookupError:
                pass  # ended meanwhile


def prefer_the_sound(host):
    """Gives the host's sound the CPU first: its page processes go back to the test's own
    priority (they inherited the raised one, and a page drawn without a GPU takes several CPUs),
    and the threads of the host program, whose sound threads start from them, run on a real-time
    policy where the system allows it, as the sound server's own does. A new output queues only
    a fifth of a second while it starts; on a loaded machine an ordinary thread may wait longer
    than that for the CPU, which cuts a gap into the sound."""
    for child in host.children():
        _until_none(lambda: _raised_threads(child), lambda tid: os.setpriority(os.PRIO_PROCESS, tid, ORDINARY_NICE))
    try:
        _until_none(lambda: _ordinary_threads(host.pid()),
                    lambda tid: os.sched_setscheduler(tid, os.SCHED_RR, os.sched_param(1)))
    except PermissionError:
        pass  # ordinary scheduling, at the raised priority


def _restore(name, value):
    """Sets environment variable `name` back to `value` (none: unset)."""
    if value is None:
        os.environ.pop(name, None)
    else:
        os.environ[name] = value


class SoundTest(unittest.TestCase):
    """A test on a null sink of its own, in a scratch folder of its own (`folder`, `sound`). The
    hosts it starts with start_host() are quit after the sound server has stopped: a host's quit
    waits for every process this one started."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        # The hosts of later tests find no sound server nor configuration of this test's.
        for name in ("XDG_RUNTIME_DIR", "ALSA_CONFIG_PATH"):
            self.addCleanup(_restore, name, os.environ.get(name))
        self.sound = NullSink(self.folder.name)
        self.hosts = []
        self.addCleanup(self._finish)

    def _finish(self):
        self.sound.stop()
        for host in self.hosts:
            host.quit()

    def start_host(self, program, data=None):
        """The host on `data` (a folder of the scratch folder when none is given)."""
        host = Host(program, data or os.path.join(self.folder.name, "data"))
        self.hosts.append(host)
        prefer_the_sound(host)
        return host
