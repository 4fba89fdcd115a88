"""The frame of the namespace tests of this folder: root check, a link of
two namespaces (netns_search.Link) made and removed around one body, exit
77 (skipped) when namespaces cannot be made, 1 on a failed expectation."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
NET_TOOLS = os.path.join(HERE, "..", "..", "..", "net", "tests", "tools")
sys.path.insert(0, NET_TOOLS)
from netns_search import SKIP, Link  # noqa: E402


class Skip(Exception):
    pass


def run_on_link(name, body):
    """body(link) runs the checks; raises Skip when its own set-up fails."""
    if os.geteuid() != 0:
        print("skipped: needs root")
        return SKIP
    link = Link()
    try:
        if not link.ok:
            raise Skip()
        body(link)
        print("ok", name)
        return 0
    except Skip:
        print("skipped: network namespaces are not available")
        return SKIP
    except AssertionError as e:
        print("FAIL", e)
        return 1
    finally:
        link.close()
