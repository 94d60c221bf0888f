"""HTTPS for the tests' own servers.

Wrapping a listening socket makes every accepted connection do its TLS handshake in the server's accept loop, so one
client that connects and then stalls (or is cut off mid-handshake) holds up every connection after it, and the
server's shutdown waits on it for ever. Here the handshake runs on the connection's own thread, with a time limit."""
import ssl

HANDSHAKE_SECONDS = 30


def serve_tls(server, context):
    """Makes `server` (a threading socketserver) speak TLS with `context`. Returns the server."""
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    server.handshake_failures = []  # what a failing test may show
    plain_finish = server.finish_request

    def finish_request(request, client_address):
        request.settimeout(HANDSHAKE_SECONDS)
        try:
            request.do_handshake()
        except OSError as error:
            server.handshake_failures.append(repr(error))
            return  # the client went away or never spoke TLS: only this connection ends
        request.settimeout(None)
        plain_finish(request, client_address)

    server.finish_request = finish_request
    return server
