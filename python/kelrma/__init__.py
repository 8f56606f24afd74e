"""Rendering-material documents from Python: the scripting side of `kelrma`.

    import kelrma
    with kelrma.open("scene.kel") as doc:        # takes the document's lock
        shader = doc.add_material("Red", kind="KelSamplePlastic").shader
        shader["diffuse"] = (0.8, 0.1, 0.1, 1.0)
    # leaving the block saved the document atomically and let the lock go

Every operation is the `kelrma` tool's own: the same lock (a `kelrma set` on
the same document waits for the block to end), the same atomic save, the same
checks of values and kinds, the same upgrade and MaterialX import and export.
Failures raise `kelrma.Error` (or one of its subclasses) with the tool's
one-line message.

Threading: the library runs on one thread. While a document is open, calls
from any other thread raise `kelrma.WrongThread`. Loading, saving, importing
and waiting for a lock let other Python threads run meanwhile.
"""
from __future__ import annotations

import json
import os
from collections.abc import Iterator, Mapping
from typing import Any, Callable, NamedTuple, Optional, Union

from . import _kelrma
from ._kelrma import BadValue, DocumentError, Error, KindNotInstalled, LockTimeout, WrongThread

__all__ = [
    "BadValue", "Document", "DocumentError", "Error", "Kind", "KindNotInstalled", "LockTimeout",
    "Material", "Parameter", "Shader", "UpgradeLine", "WrongThread", "kinds", "new", "open",
    "__version__",
]

#: Problems met while loading the installed frameworks (one line each).
load_problems: list[str] = list(_kelrma.load_host())

__version__: str = _kelrma.version_text().split("\n", 1)[0].split()[-1]

#: What a parameter takes, by type: a Python value of one of these forms.
Value = Union[bool, int, float, str, "os.PathLike[str]", tuple[float, ...]]


class Kind(NamedTuple):
    """An installed shader kind, as `kelrma kinds` lists it."""

    name: str
    label: str
    version: int
    usage: str  # "material", "texture", "material,texture", "none", ...
    output: str  # the type of what the shader gives, e.g. "KelRmaColor"


def kinds(usage: Optional[str] = None) -> list[Kind]:
    """The installed shader kinds for `usage` ("material", "texture", "none"),
    or all of them when `usage` is None."""
    return [Kind(*row[:5]) for row in _kelrma.kinds(usage or "")]


def open(path: Union[str, "os.PathLike[str]"], wait: float = 10.0) -> Document:  # noqa: A001 - the module's verb
    """Opens the document at `path` under its lock, waiting up to `wait`
    seconds for another command to finish with it (`LockTimeout` names it).

    Use it in a `with` block: leaving the block saves the document when
    something changed and lets the lock go; an exception inside the block
    saves nothing. Without `with`, call `save()` and `close()`."""
    return Document(_kelrma.Document(os.fspath(path), float(wait), False, False))


def new(path: Union[str, "os.PathLike[str]"], wait: float = 10.0, force: bool = False) -> Document:
    """A new, empty document to be saved at `path` (when the `with` block
    ends, or by `save()`); an existing file is refused unless `force`."""
    return Document(_kelrma.Document(os.fspath(path), float(wait), True, bool(force)))


class UpgradeLine(NamedTuple):
    """One line of an upgrade report: what became of a parameter (or, with
    `parameter` None, of a whole shader)."""

    material: str
    parameter: Optional[str]  # "ior", or "bump.height" for a node's parameter
    action: str  # "kept", "default", "dropped", "up to date", "kind not installed", ...
    value: str  # the text the tool's report gives after the name


def upgrade_lines(report: Mapping[str, Any]) -> list[UpgradeLine]:
    """The lines of an upgrade report as `kelrma upgrade --json` writes it."""
    lines: list[UpgradeLine] = []
    for shader in report["shaders"]:
        material, prefix = _place(shader["where"])
        if shader["kindNotInstalled"]:
            lines.append(UpgradeLine(material, None, "kind not installed", shader["type"]))
            continue
        if shader["oldVersion"] == shader["newVersion"] and not (shader["fromDefault"] or shader["dropped"]):
            lines.append(UpgradeLine(material, prefix.rstrip(".") or None, "up to date", shader["type"]))
            continue
        for key, action in (("kept", "kept"), ("fromDefault", "default"), ("dropped", "dropped")):
            for text in shader[key]:
                name, value = _split_line(text)
                lines.append(UpgradeLine(material, prefix + name, action, value))
    return lines


def _place(where: str) -> tuple[str, str]:
    """'material "Red", node of bump' -> ("Red", "bump.")."""
    head, _, rest = where.partition(", ")
    quoted = head[len("material "):]
    material = json.loads(quoted) if quoted.startswith('"') else quoted
    prefix = ""
    for step in rest.split(", ") if rest else []:
        if step.startswith("node of "):
            prefix += step[len("node of "):] + "."
    return material, prefix


def _split_line(text: str) -> tuple[str, str]:
    """'diffuse = 0.1,0.2' -> ("diffuse", "0.1,0.2"); 'gloss (new)' -> ("gloss", "new")."""
    cut = min((i for i in (text.find(" = "), text.find(" (")) if i >= 0), default=-1)
    if cut < 0:
        return text, ""
    value = text[cut:].strip()
    if value.startswith("= "):
        value = value[2:]
    elif value.startswith("(") and value.endswith(")"):
        value = value[1:-1]
    return text[:cut], value


class Document:
    """A rendering-material document open under its lock (see `open`)."""

    def __init__(self, native: Any) -> None:
        self._native = native

    @property
    def path(self) -> str:
        """The path the document was opened at."""
        return str(self._native.path)

    @property
    def changed(self) -> bool:
        """Whether something changed since it was loaded or saved."""
        return bool(self._native.changed)

    @property
    def materials(self) -> Materials:
        """The document's materials by name (a read-only mapping)."""
        return Materials(self)

    def add_material(self, name: str, kind: str) -> Material:
        """A new material `name` with a shader of `kind` (`KindNotInstalled`
        when no such kind is installed; `Error` when the name is taken)."""
        self._native.add_material(name, kind)
        return Material(self, name)

    def upgrade(self, dry_run: bool = False, allow_downgrade: bool = False) -> list[UpgradeLine]:
        """Upgrades every shader to its kind's installed version, keeping the
        user's values, by the tool's rules; with `dry_run`, only says what it
        would do. Shaders saved by a newer version than the installed one are
        refused unless `allow_downgrade`."""
        return upgrade_lines(json.loads(self._native.upgrade(bool(dry_run), bool(allow_downgrade))))

    def import_mtlx(self, path: Union[str, "os.PathLike[str]"]) -> str:
        """Imports the materials of a MaterialX file; returns the tool's report.
        Nothing of a refused file stays in the document."""
        return str(self._native.import_mtlx(os.fspath(path)))

    def export_mtlx(self, path: Union[str, "os.PathLike[str]"]) -> str:
        """Writes the document's materials as a MaterialX file (atomically);
        returns the tool's report."""
        return str(self._native.export_mtlx(os.fspath(path)))

    def on_redraw(self, callback: Callable[[Material], None]) -> None:
        """Calls `callback(material)` on every redraw the library asks for,
        that is on every real change of a material's values."""
        self._native.on_redraw(lambda name: callback(Material(self, name)))

    def save(self) -> None:
        """Saves the document atomically now (the lock stays held)."""
        self._native.save()

    def close(self) -> None:
        """Lets the lock go without saving; the document can no longer be used."""
        self._native.close()

    def __enter__(self) -> Document:
        return self

    def __exit__(self, kind: Any, value: Any, traceback: Any) -> None:
        try:
            if kind is None and not self._native.closed and self._native.changed:
                self._native.save()
        finally:
            self._native.close()

    def __repr__(self) -> str:
        return f"<kelrma.Document {self.path!r}{' (closed)' if self._native.closed else ''}>"


class Materials(Mapping[str, "Material"]):
    """A document's materials by name, in document order."""

    def __init__(self, document: Document) -> None:
        self._document = document

    def _names(self) -> list[str]:
        return list(self._document._native.material_names())

    def __getitem__(self, name: str) -> Material:
        if isinstance(name, str) and self._document._native.has_material(name):
            return Material(self._document, name)
        names = self._names()
        if name not in names:
            shown = ", ".join(names[:20]) + (f", ... ({len(names)} in all)" if len(names) > 20 else "")
            raise KeyError(f"{self._document.path}: no material named {name!r} "
                           f"({'materials: ' + shown if names else 'the document has no material'})")
        return Material(self._document, name)

    def __iter__(self) -> Iterator[str]:
        return iter(self._names())

    def __len__(self) -> int:
        return len(self._names())

    def __contains__(self, name: object) -> bool:
        return isinstance(name, str) and bool(self._document._native.has_material(name))


class Material:
    """A rendering material of a document, by name."""

    def __init__(self, document: Document, name: str) -> None:
        self.document = document
        self.name = name

    @property
    def shader(self) -> Shader:
        """The material's shader."""
        return Shader(self, "")

    def __repr__(self) -> str:
        return f"<kelrma.Material {self.name!r}>"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Material) and other.document is self.document and other.name == self.name

    def __hash__(self) -> int:
        return hash((id(self.document), self.name))


class Parameter(NamedTuple):
    """A parameter as it is now: `stored` False means the default is shown."""

    name: str
    type: str  # "KelRmaScalar", "KelRmaColor", ...
    label: str
    value: Any  # None for a shader link
    stored: bool
    node: Optional[str]  # the kind of the linked node shader, None when not linked


class Shader:
    """The shader of a material, or a node shader linked by one of its
    parameters. Parameters are read and set like a dict's items:

        shader["ior"] = 1.45      # typed; the stored float reads back
        del shader["ior"]         # unset: the default shows again
    """

    def __init__(self, material: Material, path: str) -> None:
        self.material = material
        self._path = path  # "" for the material's shader, "bump." for the node linked by bump

    def _native(self) -> Any:
        return self.material.document._native

    def _info(self) -> tuple[str, str, Optional[int], str, list[str]]:
        info: tuple[str, str, Optional[int], str, list[str]] = self._native().shader(self.material.name,
                                                                                     self._path.rstrip("."))
        return info

    @property
    def kind(self) -> str:
        """The shader's kind, e.g. "KelSamplePlastic"."""
        return self._info()[0]

    @property
    def label(self) -> str:
        """The kind's label in the user's language."""
        return self._info()[1]

    @property
    def version(self) -> Optional[int]:
        """The version of its kind the shader was made by (None: none stored)."""
        return self._info()[2]

    @property
    def output(self) -> str:
        """The type of what the shader gives."""
        return self._info()[3]

    @property
    def names(self) -> list[str]:
        """The names of its parameters, in order."""
        return list(self._info()[4])

    @property
    def parameters(self) -> list[Parameter]:
        """Its parameters as they are now."""
        return [self.parameter(name) for name in self.names]

    def parameter(self, name: str) -> Parameter:
        """The parameter `name` as it is now."""
        return Parameter(*self._native().parameter(self.material.name, self._path + name))

    def __getitem__(self, name: str) -> Any:
        return self._native().get(self.material.name, self._path + name)

    def __setitem__(self, name: str, value: Value) -> None:
        self._native().set(self.material.name, self._path + name, value)

    def __delitem__(self, name: str) -> None:
        self._native().unset(self.material.name, self._path + name)

    def __contains__(self, name: object) -> bool:
        return name in self.names

    def __iter__(self) -> Iterator[str]:
        return iter(self.names)

    def link(self, name: str, kind: str, replace: bool = False) -> Shader:
        """Links the parameter `name` to a new node shader of `kind` and
        returns it; a linked parameter is refused unless `replace`."""
        self._native().link(self.material.name, self._path + name, kind, bool(replace))
        return Shader(self.material, self._path + name + ".")

    def unlink(self, name: str) -> None:
        """Cuts the link of `name`; the node goes when nothing else uses it."""
        self._native().unlink(self.material.name, self._path + name)

    def node(self, name: str) -> Optional[Shader]:
        """The node shader linked by `name`, or None."""
        return Shader(self.material, self._path + name + ".") if self.parameter(name).node else None

    def __repr__(self) -> str:
        where = f" node of {self._path.rstrip('.')}" if self._path else ""
        return f"<kelrma.Shader {self.kind} of {self.material.name!r}{where}>"
