# A scripted TCP server on 127.0.0.1 for the tests of protocol clients.
# argv[1]: JSON list with one entry per connection, accepted in turn; an entry is a list of hex
# replies: for each, the server reads what arrives and logs "<connection> <hex>", then sends the
# reply. After its replies it logs what else arrives until the client closes. "echo" as the
# entry echoes everything instead; "close" reads once and closes. Prints its port first.
import json, socket, sys

script = json.loads(sys.argv[1])
server = socket.socket()
server.bind(('127.0.0.1', 0))
server.listen(8)
print(server.getsockname()[1], flush=True)
for i, replies in enumerate(script):
    c, _ = server.accept()
    try:
        if replies == 'close':
            print(i, c.recv(65536).hex(), flush=True)
            continue
        if replies == 'echo':
            while True:
                d = c.recv(65536)
                if not d:
                    break
                c.sendall(d)
            continue
        for reply in replies:
            d = c.recv(65536)
            print(i, d.hex(), flush=True)
            if not d:
                break
            c.sendall(bytes.fromhex(reply))
        while True:
            d = c.recv(65536)
            if not d:
                break
            print(i, d.hex(), flush=True)
    except OSError:
        pass
    finally:
        print(i, 'closed', flush=True)
        c.close()
