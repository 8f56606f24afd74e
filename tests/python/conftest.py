"""Fixtures of the Python module's tests: a temporary folder per test, the
tool's binary, and a clean environment for the processes a test starts."""
import os
import subprocess
import sys

import pytest

KELRMA = os.environ.get("KELRMA_EXE", "kelrma")


def child_env(**extra):
    """The environment of a child process: the module's folder on the path,
    the default message texts, no extra roots unless given."""
    env = dict(os.environ)
    env.pop("KEL_ROOTS", None)
    env["KEL_LANG"] = "C"
    env.update(extra)
    return env


def run_python(code, cwd, **extra):
    """Runs `code` in a fresh interpreter; returns the finished process."""
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=child_env(**extra),
                          capture_output=True, text=True, timeout=120)


def run_kelrma(*args, cwd=None, **extra):
    return subprocess.run([KELRMA, *args], cwd=cwd, env=child_env(**extra), capture_output=True, text=True,
                          timeout=120)


@pytest.fixture
def doc_path(tmp_path):
    """A document with one plastic material "Red"."""
    import kelrma
    path = tmp_path / "scene.kel"
    with kelrma.new(path) as doc:
        doc.add_material("Red", kind="KelSamplePlastic")
    return path
