"""What the benchmarks read of a process and of the machine from /proc, in one place."""
import os


def cpu_seconds(pid):
    """User and system CPU time the process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def status_mib(pid, field):
    """A memory line of /proc/PID/status (VmRSS, VmHWM...) in MiB; 0 when it is not there."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def disk_reads(pid):
    """What the process has read from disk so far: bytes, and its page faults that waited for it."""
    with open(f"/proc/{pid}/io") as f:
        read = next(int(line.split()[1]) for line in f if line.startswith("read_bytes:"))
    with open(f"/proc/{pid}/stat") as f:
        major_faults = int(f.read().rsplit(")", 1)[1].split()[9])
    return read, major_faults


def load_average():
    """The machine's load averages over 1, 5 and 15 minutes, as /proc shows them."""
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])
