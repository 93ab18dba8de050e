"""A display, the recording lookup server, and the test build of chati.exe under Wine asking it."""

from harness import binary
from lookup_fixture import LookupTestCase
from wine_harness import WineClient


class WineLookupTestCase(LookupTestCase):
    def start_client(self, env=None):
        client = WineClient(self.display, binary("CHATI_E2E_BIN"), env=env)
        self.addCleanup(client.close)
        return client

    def expect_request_bytes(self, target):
        """The raw request line, byte for byte, for a request of `target` (bytes)."""
        line = self.server.next_request().encode("latin-1")
        self.assertEqual(line, b"GET " + target + b" HTTP/1.1")
