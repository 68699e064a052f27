"""What the build says when it cannot start: a user who runs `pip install .`
without a C++ compiler reads what moxen needs and the line that installs it
(inside pip's error box), not only CMake's note about CXX."""
import os
import pathlib
import shutil
import subprocess
import sysconfig

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.mark.parametrize("cxx, named", [
    ("/nonexistent/c++", "('/nonexistent/c++', from the environment variable CXX)"),
    (None, "('c++' or 'g++')"),
])
def test_configuring_without_a_cxx_compiler_says_what_moxen_needs(tmp_path, cxx, named):
    # The environment's cmake (from the test requirements) before the system's.
    path = os.pathsep.join([sysconfig.get_path("scripts"), os.environ.get("PATH", "")])
    cmake = shutil.which("cmake", path=path)
    if cmake is None:
        pytest.skip("no cmake")
    env = {**os.environ, "PATH": path}
    env.pop("CXX", None)
    if cxx is None:
        # No compiler on PATH: only cmake's own folder (and the generator's).
        bin_dir = tmp_path / "bin"
        bin_dir.mkdir()
        for tool in ("cmake", "ninja"):
            found = shutil.which(tool, path=path)
            if found:
                (bin_dir / tool).symlink_to(found)
        env["PATH"] = str(bin_dir)
    else:
        env["CXX"] = cxx
    generator = ["-G", "Ninja"] if shutil.which("ninja", path=env["PATH"]) else []
    r = subprocess.run([cmake, "-S", str(ROOT), "-B", str(tmp_path / "build"), *generator], env=env,
                       capture_output=True, text=True)
    said = " ".join((r.stdout + r.stderr).split())  # as CMake wraps it
    assert r.returncode != 0
    assert (f"no C++ compiler {named}: moxen is C++20 and builds with g++ 12 or clang 14 or later. "
            "Install one, on Debian with sudo apt-get install g++ (or set CXX to the compiler to use) "
            "and build again.") in said, said
