#!/usr/bin/python3
"""Reads a dialog two ways, the automation channel and the accessibility tree (AT-SPI, as a
screen reader reads it), and checks that they agree on every control: its role, its name (the
label our toolkit gave it), whether it is enabled, shown and checked, its value, and which one
has the keyboard focus (and that it is the one object in the window that says it has); with
--all-named, also that everything in the window the keyboard can reach has a name. Then drives the dialog through the channel and waits for the tree to follow.

atspi_check.py <socket> <pid> <dialog id> <dialog title> <path of the focused element, or ->
                [--all-named] [--name <path> <name>]... [--step <command> <path> <field> <value>]...

A name given is one the state dump does not carry (a frame's title, a markup text's words). A
step is an automation command, then a wait until the element's state has the field's value and
the two channels agree again.

Prints what disagrees and exits 1; exits 0 when all agrees.
"""
import html
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mui_client import Channel  # noqa: E402

import pyatspi  # noqa: E402

DEADLINE_S = 45

# (type name, "type" line of the state or None) -> the role a screen reader announces.
ROLES = {
    ("button", None): "push button",
    ("check", "Normal"): "check box",
    ("check", "Radio"): "radio button",
    ("choice", None): "combo box",
    ("edit", "Text"): "text",
    ("edit", "Multiline"): "text",
    ("edit", "Password"): "password text",
    ("static", None): "label",
    ("frame", "Titled"): "panel",
    ("text", None): "label",
    ("superbox", None): "text",
    ("list", None): "table",
    ("pager", None): "page tab list",
    ("image", None): "image",  # one without a description is decoration (below)
    ("slider", None): "slider",
    ("line", None): "separator",
}
# Labels that give their access key with "&" (a doubled one is the character).
MNEMONIC = {"button", "check"}


def spoken(label, kind):
    if kind not in MNEMONIC:
        return label
    out, i = "", 0
    while i < len(label):
        if label[i] == "&" and i + 1 < len(label):
            i += 1
        out += label[i]
        i += 1
    return out


def items(body):
    """An item list ("<value or index>:<text>" lines): the texts, unescaped."""
    return [html.unescape(line.partition(":")[2]) for line in body.decode().splitlines() if line]


def fields(body):
    """A state dump: its first word of each line -> the rest, unescaped."""
    out = {}
    for line in body.decode().splitlines():
        key, _, value = line.partition(" ")
        out.setdefault(key, html.unescape(value))
    return out


class Automation:
    def __init__(self, path, dialog):
        self.channel = Channel(path)
        self.dialog = dialog

    def elements(self):
        """Path -> (type name, state fields) of every element of the dialog with an id. A path
        that several elements share (their containers have no ids) names none of them."""
        out = {}
        listed = self.channel.command("lists " + self.dialog).decode().splitlines()
        paths = [line.rpartition(" ")[0] for line in listed]
        for line in listed:
            path, _, kind = line.rpartition(" ")
            if paths.count(path) > 1:
                continue
            address = "%s.%s" % (self.dialog, path)
            state = fields(self.channel.command("state " + address))
            kind = kind.strip("()")
            if kind in ("choice", "pager", "list"):
                state["items"] = items(self.channel.command("listitems " + address))
            out[path] = (kind, state)
        return out

    def do(self, line):
        reply = self.channel.command(line)
        if reply != b"1\n":
            raise SystemExit("automation refused: %s (%r)" % (line, reply))


class Tree:
    def __init__(self, pid, title):
        self.pid, self.title = pid, title

    def window(self):
        for app in pyatspi.Registry.getDesktop(0):
            if app is None or app.get_process_id() != self.pid:
                continue
            for top in app:
                if top is not None and top.name == self.title:
                    return top
        return None

    def nodes(self, window):
        """Every object below the window: (role name, name, states, object)."""
        window.clearCache()
        out, stack = [], [window]
        while stack:
            node = stack.pop()
            for child in node:
                if child is None:
                    continue
                states = child.getState()
                out.append((child.getRoleName(), child.name, states, child))
                stack.append(child)
        return out


def value_of(kind, node):
    """What the tree says of the control's value, in the dump's form; None where not compared."""
    if kind in ("edit", "superbox"):
        text = node.queryText()
        return text.getText(0, text.characterCount)
    if kind == "slider":
        return str(int(node.queryValue().currentValue))
    if kind == "choice":
        chosen = node.querySelection()
        return chosen.getSelectedChild(0).name if chosen.nSelectedChildren else ""
    if kind == "list":
        rows = node.queryTable().getSelectedRows()
        return str(rows[0]) if rows else "-1"
    if kind == "pager":
        tabs = [tab.getState().contains(pyatspi.STATE_SELECTED) for tab in node]
        return str(tabs.index(True)) if True in tabs else "-1"
    return None


def items_of(kind, node):
    """The item texts the tree shows: a choice's drop-down items, a pager's tabs, a list's rows."""
    if kind == "choice":
        # The drop-down list's column header is no item.
        return [item.name for popup in node for item in popup
                if item.getRoleName() != "table column header"]
    if kind == "pager":
        return [tab.name for tab in node]
    if kind == "list":
        return node.queryTable().nRows
    return None


def words(markup):
    """What a screen reader hears of a text element's markup: its words, a line break for <br/>."""
    return html.unescape(re.sub(r"<[^>]*>", "", re.sub(r"<br\s*/?>", "\n", markup)))


def facts_of(path, kind, state, states, node, focused):
    """(automation's, the tree's) for each fact both tell of an element."""
    facts = {
        "enabled": (state["enabled"] == "1",
                    states.contains(pyatspi.STATE_ENABLED)
                    and states.contains(pyatspi.STATE_SENSITIVE)),
        "shown": (state["shown"] == "1", states.contains(pyatspi.STATE_SHOWING)),
    }
    if focused != "-":
        # A text with the keyboard on its link: the link is the focused object.
        facts["focused"] = (path == focused, states.contains(pyatspi.STATE_FOCUSED) or (
            kind == "text" and any(child is not None and child.getRoleName() == "link"
                                   and child.getState().contains(pyatspi.STATE_FOCUSED)
                                   for child in node)))
    if kind == "check":
        facts["checked"] = (state["value"] == "1", states.contains(pyatspi.STATE_CHECKED))
    want = {"choice": "valuestr", "pager": "page"}.get(kind, "value")
    have = value_of(kind, node)
    if have is not None and state.get("type") != "Password":
        facts["value"] = (state.get(want), have)
    if "items" in state:
        listed = state["items"]
        facts["items"] = (len(listed) if kind == "list" else listed, items_of(kind, node))
    return facts


def disagreements(elements, nodes, focused, names):
    """What the two channels do not agree on, one line each. Each element takes an object of the
    tree of its role and name; where several have both, one that agrees on every fact."""
    out = []
    taken = set()
    for path, (kind, state) in sorted(elements.items()):
        role = ROLES.get((kind, None)) or ROLES.get((kind, state.get("type")))
        if role is None:
            continue  # a container without a role of its own
        label = state.get("label", "")
        name = names.get(path, words(label) if kind == "text" else spoken(label, kind))
        if kind == "image" and not name:
            role = "redundant object"
        found = [n for n in nodes if n[0] == role and n[1] == name and id(n[3]) not in taken]
        if not found:
            out.append("%s (%s): no object of role %r named %r; the tree has %s" % (
                path, kind, role, name,
                sorted({(n[0], n[1]) for n in nodes if n[0] == role})))
            continue
        checked = [(n, facts_of(path, kind, state, n[2], n[3], focused)) for n in found]
        agreeing = [(n, facts) for n, facts in checked
                    if all(automation == tree for automation, tree in facts.values())]
        node, facts = (agreeing or checked)[0]
        taken.add(id(node[3]))
        for fact, (automation, tree) in facts.items():
            if automation != tree:
                out.append("%s (%s): %s %r by automation, %r in the tree" % (
                    path, kind, fact, automation, tree))
    return out


def focused_too(nodes):
    """The objects in the window that say they have the focus, unless exactly one does (a
    text's link is an object of its own: a screen reader reads each)."""
    claiming = [(role, name) for role, name, states, node in nodes
                if states.contains(pyatspi.STATE_FOCUSED)]
    if len(claiming) == 1:
        return []
    return ["%d objects say they have the focus: %s" % (len(claiming), sorted(claiming))]


def unnamed(nodes):
    """What the keyboard reaches in the window but a screen reader cannot name, one line each."""
    out = []
    for role, name, states, node in nodes:
        if states.contains(pyatspi.STATE_FOCUSABLE) and not name.strip():
            parent = node.parent
            out.append("a focusable %s in %s %r has no name" % (
                role, parent.getRoleName() if parent else "nothing",
                parent.name if parent else ""))
    return out


def arguments(args):
    """The names given, the steps and whether all must be named, from the options after the
    fixed arguments."""
    names, steps, all_named = {}, [], False
    while args:
        if args[0] == "--all-named":
            all_named = True
            args = args[1:]
        elif args[0] == "--name" and len(args) >= 3:
            names[args[1]] = args[2]
            args = args[3:]
        elif args[0] == "--step" and len(args) >= 5:
            steps.append(tuple(args[1:5]))
            args = args[5:]
        else:
            raise SystemExit("bad arguments at %r" % args[0])
    return names, steps, all_named


def main():
    path, pid, dialog, title, focused = sys.argv[1:6]
    pid = int(pid)
    names, steps, all_named = arguments(sys.argv[6:])
    automation = Automation(path, dialog)
    tree = Tree(pid, title)
    end = time.monotonic() + DEADLINE_S

    def settled(step):
        """Polls both channels until the step shows and they agree; the last disagreements."""
        while True:
            window = tree.window()
            if window is None:
                problems = ["no window %r of process %d in the tree" % (title, pid)]
            else:
                elements = automation.elements()
                nodes = tree.nodes(window)
                problems = disagreements(elements, nodes, focused, names)
                if focused != "-":
                    problems += focused_too(nodes)
                if all_named:
                    problems += unnamed(nodes)
                if step and not problems:
                    _, where, field, value = step
                    have = elements[where][1].get(field) if where in elements else None
                    if have != value:
                        problems = ["%s %s is %r, not %r" % (where, field, have, value)]
            if not problems or time.monotonic() > end:
                return problems
            time.sleep(0.05)

    failed = False
    for step in [None] + steps:
        if step:
            automation.do(step[0])
        for problem in settled(step):
            print("%s: %s" % (step[0] if step else "shown", problem))
            failed = True
    return 1 if failed else 0


sys.exit(main())
