"""Installs the qbxapi project as a user would, into a virtual environment of its own, and runs the
package's tests against that install:

    installed.py tree|wheel|typing SOURCE_DIR WORK_DIR VERSION

tree: pip install --no-build-isolation of the project folder; wheel: python -m build --no-isolation
(an sdist and a pure wheel), then pip install of the wheel; typing: the tree install, then mypy --strict
on an example program that uses it (and on a misuse, which must fail), and on the package's own code.
The environment sees the system's packages (pytest, setuptools, mypy); nothing is downloaded. The
project is copied first, since setuptools writes its build folder and egg-info into the project it
builds.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tarfile
import zipfile

STEP_TIMEOUT = 300


def run(*command, cwd=None, expect_failure=False, preload=None):
    print("+", " ".join(str(part) for part in command), flush=True)
    environment = dict(os.environ, PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INDEX="1",
                       PYTHONPATH="")
    if preload:
        environment["LD_PRELOAD"] = preload
    done = subprocess.run([str(part) for part in command], cwd=cwd, env=environment, timeout=STEP_TIMEOUT,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, encoding="utf-8")
    print(done.stdout, end="", flush=True)
    if (done.returncode != 0) != expect_failure:
        sys.exit(f"{command[0]}: exit {done.returncode}" + (", but it had to fail" if expect_failure else ""))
    return done.stdout


def main():
    mode, source, work, version = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3]), sys.argv[4]
    shutil.rmtree(work, ignore_errors=True)
    project = work / "project"
    shutil.copytree(source, project, ignore=shutil.ignore_patterns("tests", "__pycache__", "build", "dist",
                                                                   "*.egg-info", "CMakeLists.txt", "*.cmake"))
    run(sys.executable, "-m", "venv", "--system-site-packages", work / "venv")
    python = work / "venv" / "bin" / "python"

    if mode == "wheel":
        run(sys.executable, "-m", "build", "--no-isolation", "--outdir", work / "dist", project)
        made = sorted(path.name for path in (work / "dist").iterdir())
        wheel, sdist = f"qbxapi-{version}-py3-none-any.whl", f"qbxapi-{version}.tar.gz"
        if made != sorted([wheel, sdist]):
            sys.exit(f"python -m build made {made}, not {wheel} and {sdist}")
        with zipfile.ZipFile(work / "dist" / wheel) as archive:
            in_wheel = set(archive.namelist())
        with tarfile.open(work / "dist" / sdist) as archive:
            in_sdist = {name.split("/", 1)[1] for name in archive.getnames() if "/" in name}
        for needed, names, where in [("qbxapi/py.typed", in_wheel, wheel),
                                     ("qbxapi/_vocabulary.py", in_wheel, wheel),
                                     ("pyproject.toml", in_sdist, sdist),
                                     ("qbxapi/py.typed", in_sdist, sdist)]:
            if needed not in names:
                sys.exit(f"{where} has no {needed}")
        run(python, "-m", "pip", "install", "--no-deps", work / "dist" / wheel)
    else:
        run(python, "-m", "pip", "install", "--no-build-isolation", "--no-deps", project)

    # The installed package, as the environment's Python and pip see it (run outside the project, so
    # that the folder it runs in hides nothing; found, not imported, so that no library is loaded).
    found = run(python, "-c", "import importlib.metadata as m, importlib.util as u; "
                "print(m.version('qbxapi'), u.find_spec('qbxapi').origin)", cwd=work).split()
    site = work / "venv" / "lib" / f"python{sys.version_info[0]}.{sys.version_info[1]}" / "site-packages"
    if found != [version, str(site / "qbxapi" / "__init__.py")]:
        sys.exit(f"the environment has qbxapi {found}, not version {version} in its own site-packages")
    if f"Version: {version}" not in run(python, "-m", "pip", "show", "qbxapi", cwd=work).splitlines():
        sys.exit("pip show does not give the version")

    if mode == "typing":
        example = pathlib.Path(__file__).with_name("typed_example.py")
        mypy = [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--python-executable", python]
        run(*mypy, example, cwd=work)
        # And the package itself, strictly: its own code is typed throughout.
        run(*mypy, project / "qbxapi", cwd=work)
        # A checker that saw no types would pass anything: a mode that does not exist must fail.
        misuse = work / "misuse.py"
        misuse.write_text("import qbxapi\n\nwith qbxapi.open_crate('NB2-0001') as crate:\n"
                          "    crate.start_second_marks(qbxapi.Mode.FALL9)\n"
                          "    crate.stop_second_marks(qbxapi.Mode.FALL2)\n")
        said = run(*mypy, misuse, cwd=work, expect_failure=True)
        for error in ('has no attribute "FALL9"', 'Too many arguments for "stop_second_marks"'):
            if error not in said:
                sys.exit(f"mypy did not say {error}")
    else:
        # A sanitizer's runtime, for a library built with one (CMakeLists.txt), goes to the tests alone.
        run(python, "-m", "pytest", "-q", "-p", "no:cacheprovider", pathlib.Path(__file__).parent, cwd=work,
            preload=os.environ.get("QBX_PYTEST_PRELOAD"))


if __name__ == "__main__":
    main()
