"""Capture of what the library prints on file descriptor 1."""
import contextlib
import os
import sys
import tempfile
import threading

# Descriptor 1 is one per process: overlapping captures would restore it in
# the wrong order and mix their reports, so they take turns.
_fd1_lock = threading.Lock()


class Captured:
    text = ""


@contextlib.contextmanager
def captured_fd1():
    """Points file descriptor 1 at a temporary file for the duration of the
    block and puts what was written there in the yielded object's ``text``.

    Descriptor 1 belongs to the whole process: anything any thread writes to
    it meanwhile is captured too, so one capture spans a whole threaded batch.
    Captures from several threads are serialised; do not nest them.
    """
    with _fd1_lock:
        if sys.stdout is not None:
            sys.stdout.flush()
        captured = Captured()
        with tempfile.TemporaryFile() as sink:
            saved = os.dup(1)
            try:
                os.dup2(sink.fileno(), 1)
                yield captured
            finally:
                os.dup2(saved, 1)
                os.close(saved)
                sink.seek(0)
                captured.text = sink.read().decode("ascii", errors="replace")
