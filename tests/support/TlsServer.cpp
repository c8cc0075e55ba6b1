/*
 * Runs a local HTTPS test server and makes its certificates. TestCertificates creates a P-256 CA
 * with openssl and issues server pairs signed by it, or by a separate CA for untrusted cases.
 * TlsServer writes the embedded Python server and a JSON config into its directory, spawns python3
 * and waits for a ready file. The script appends one JSON line per request to requests.log, which
 * requests, clearRequests and waitForRequests read or empty. enterPrivateNetworkTrusting gives the
 * calling process its own network namespace with loopback up and binds a chosen CA over the system
 * bundle.
 */
#include "tests/support/TlsServer.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qw::test {

namespace {

namespace fs = std::filesystem;

// The binary path is prepended, and any nonzero exit throws with openssl's stderr, so a
// constructor never returns with certificate files missing.
void openssl(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "/usr/bin/openssl");
    auto const result = runProcess(arguments);
    if (result.exitCode != 0)
        throw std::runtime_error("openssl failed: " + result.errors);
}

// Routes are looked up by path without the query, and unknown paths get 404 "not found". Each
// request is logged before answering, or after its headers with stallBody. Route keys select
// status, body, bodySize or bodyFile, headers and rawHeaders. range answers 206 when If-Range
// matches the route's ETag. stall delays the answer, and unannounced closes instead of sending
// Content-Length. For the first faultyRequests answers to a path (every answer when absent),
// resetAfter, cutAfter, pauseAfter with pauseFor, or trickle shape the body. updateCheck routes
// build signed answers from a scenario file. Every listener is serving before the ready file
// appears.
char const serverScript[] = R"PY(
import array, base64, datetime, fcntl, json, os, socket, ssl, struct, sys, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

config = json.load(open(sys.argv[1]))
routes = config["routes"]
log_path = config["log"]
log_lock = threading.Lock()
files = {}
answered = {}

# The update web service: an "updateCheck" route answers update-check
# requests with a batch signed by the signing seed, following the scenario
# file it names (read again for every request):
#   "status": HTTP status (200), "hold": a path (the answer waits until it
#   exists, 30 s at most), "updates": {productId: {"availableVersion": v,
#   "downloads": [download without the product's five platform fields]}},
#   "fault": "changedByte" | "otherKey" | "payloadNonce" | "envelopeNonce" | "oversize".
signing = None
if config.get("signingSeed"):
    import nacl.signing
    signing = nacl.signing.SigningKey(bytes.fromhex(config["signingSeed"]))
    other_key = nacl.signing.SigningKey(bytes([7]) * 32)
    with open(config["publicKeyFile"], "w") as f:
        f.write(signing.verify_key.encode().hex())

def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)

def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")

PLATFORM_FIELDS = ("platform", "architecture", "format", "installMechanism", "installScope")

def signed_member(kind, payload, scenario):
    key = other_key if scenario.get("fault") == "otherKey" else signing
    message = (canonical(payload) + "\n").encode("utf-8")
    value = base64.urlsafe_b64encode(key.sign(message).signature).rstrip(b"=").decode("ascii")
    if scenario.get("fault") == "changedByte":
        payload["checkedAt"] = payload["checkedAt"][:-2] + ("1Z" if payload["checkedAt"][-2] != "1" else "2Z")
    return {"schema": "quarrow.works.update-manifest.v1", "type": kind, "signedPayload": payload,
            "signature": {"keyId": config["signingKeyId"], "algorithm": "Ed25519", "value": value}}

def update_answer(request_body, scenario):
    request = json.loads(request_body)
    nonce = request["requestNonce"]
    members = []
    for product in request["installedProducts"]:
        payload = {"domain": "quarrow.works.updates.v1",
                   "requestNonce": nonce if scenario.get("fault") != "payloadNonce" else "x" * 43,
                   "installationId": request["installationId"], "channel": "stable",
                   "productId": product["productId"], "installedVersion": product["version"],
                   "checkedAt": utc_now()}
        for field in PLATFORM_FIELDS:
            payload[field] = product[field]
        offer = scenario.get("updates", {}).get(product["productId"])
        if offer and offer["availableVersion"] != product["version"]:
            downloads = []
            for d in offer["downloads"]:
                d = dict(d)
                for field in PLATFORM_FIELDS:
                    d[field] = product[field]
                downloads.append(d)
            payload.update({"result": "update-available", "availableVersion": offer["availableVersion"],
                            "minimumUpdaterVersion": "0.1.0", "withdrawal": {"state": "active"},
                            "downloads": downloads, "publishedAt": utc_now(), "releaseNotes": "Fixes."})
            members.append(signed_member("update-available", payload, scenario))
        else:
            payload["result"] = "no-update"
            members.append(signed_member("no-update", payload, scenario))
    batch = {"schema": "quarrow.works.update-manifest.v1", "type": "update-batch",
             "domain": "quarrow.works.updates.v1",
             "requestNonce": nonce if scenario.get("fault") != "envelopeNonce" else "y" * 43,
             "installationId": request["installationId"], "generatedAt": utc_now(), "members": members}
    if scenario.get("fault") == "oversize":
        return b"x" * 131073
    return canonical(batch).encode("utf-8")

def file_bytes(path):
    with log_lock:
        if path not in files:
            files[path] = open(path, "rb").read()
        return files[path]

SIOCOUTQ = 0x5411

# Ends the connection with a TCP reset once every byte written has reached the
# peer (a reset drops what is still queued here, and the peer is meant to get
# exactly what was written).
def reset(connection):
    deadline = time.time() + 30
    while time.time() < deadline:
        queued = array.array("i", [0])
        fcntl.ioctl(connection.fileno(), SIOCOUTQ, queued)
        if queued[0] == 0:
            break
        time.sleep(0.01)
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    connection.close()

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        request_body = self.rfile.read(length) if length else b""
        entry = {"method": self.command, "path": self.path, "port": self.server.server_address[1],
                 "headers": [[k, v] for k, v in self.headers.items()], "bodyLength": length}
        route = routes.get(self.path.split("?")[0], {"status": 404, "body": "not found"})
        if "updateCheck" in route:
            entry["body"] = request_body.decode("utf-8", "replace")
        def record():
            with log_lock:
                with open(log_path, "a") as f:
                    f.write(json.dumps(entry) + "\n")
        # A stalled body is logged once its headers are out, so a waiter knows
        # the client has them on the wire.
        if not route.get("stallBody"):
            record()
        if "updateCheck" in route:
            scenario = json.load(open(route["updateCheck"]))
            route = {"status": scenario.get("status", 200), "stall": route.get("stall", 0)}
            if scenario.get("hold"):
                deadline = time.time() + 30
                while not os.path.exists(scenario["hold"]) and time.time() < deadline:
                    time.sleep(0.02)
            if route["status"] == 200:
                route["bytes"] = update_answer(request_body, scenario)
        if route.get("stall"):
            time.sleep(route["stall"])
        if "bytes" in route:
            body = route["bytes"]
        elif "bodyFile" in route:
            body = file_bytes(route["bodyFile"])
        else:
            body = route.get("body", "x" * route.get("bodySize", 0)).encode("utf-8")
        status = route.get("status", 200)
        headers = list(route.get("headers", []))
        if route.get("range"):
            etag = dict((k.lower(), v) for k, v in headers).get("etag")
            wanted = self.headers.get("Range", "")
            if wanted.startswith("bytes=") and self.headers.get("If-Range") == etag:
                start = int(wanted[6:].split("-")[0])
                end = len(body)
                if route.get("rangeLimit"):
                    end = min(end, start + route["rangeLimit"])
                headers.append(["Content-Range", "bytes %d-%d/%d" % (start, end - 1, len(body))])
                body = body[start:end]
                status = 206
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if route.get("unannounced"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.flush()
        if route.get("stallBody"):
            record()
            time.sleep(route["stallBody"])
        path = self.path.split("?")[0]
        with log_lock:
            answered[path] = answered.get(path, 0) + 1
            faulty = answered[path] <= route.get("faultyRequests", answered[path])
        if faulty and "resetAfter" in route:
            self.wfile.write(body[:route["resetAfter"]])
            self.wfile.flush()
            reset(self.connection)
            self.close_connection = True
            return
        if faulty and "cutAfter" in route:
            self.wfile.write(body[:route["cutAfter"]])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if faulty and "pauseAfter" in route:
            self.wfile.write(body[:route["pauseAfter"]])
            self.wfile.flush()
            time.sleep(route["pauseFor"])
            body = body[route["pauseAfter"]:]
        if faulty and "trickle" in route:
            # Paced against the clock, so a slow loop does not add up.
            piece, every = route["trickle"]
            start = time.monotonic()
            for i, at in enumerate(range(0, len(body), piece)):
                time.sleep(max(0.0, start + i * every - time.monotonic()))
                self.wfile.write(body[at:at + piece])
                self.wfile.flush()
                if route.get("sentLog"):
                    with open(route["sentLog"], "a") as f:
                        f.write("%.6f %d\n" % (time.monotonic(), min(len(body), at + piece)))
            return
        self.wfile.write(body)
        self.wfile.flush()

    def end_headers(self):
        route = routes.get(self.path.split("?")[0], {})
        for line in route.get("rawHeaders", []):
            self._headers_buffer.append((line + "\r\n").encode("latin-1"))
        super().end_headers()

    do_GET = answer
    do_POST = answer
    do_HEAD = answer

class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

servers = []
for listener in config["listeners"]:
    server = Server(("127.0.0.1", listener["port"]), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(listener["certificate"], listener["key"])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    servers.append(server)
    threading.Thread(target=server.serve_forever, daemon=True).start()

open(config["ready"], "w").close()
while True:
    time.sleep(3600)
)PY";

// Only quote and backslash are escaped, e.g. C:\x becomes "C:\\x"; the inputs are paths, hex and
// ids.
std::string jsonQuoted(std::string const& text)
{
    std::string out = "\"";
    for (auto c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}

TestCertificates::TestCertificates(fs::path directory)
    : dir(std::move(directory)), ca(dir / "ca.crt"), caKey(dir / "ca.key")
{
    // Self-signed, with an unencrypted key, two days of validity, and CA:TRUE with keyCertSign, so
    // that clients accept it as the issuer of the pairs below.
    openssl({ "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
              caKey.string(), "-out", ca.string(), "-days", "2", "-subj", "/CN=Quarrow Works Test CA", "-addext",
              "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign" });
}

TestCertificates::Pair TestCertificates::issue(std::string const& name, std::vector<std::string> const& altNames) const
{
    // Files are named after name, so issuing the same name twice replaces the earlier pair.
    Pair pair { dir / (name + ".crt"), dir / (name + ".key") };
    auto const request = dir / (name + ".csr");
    auto const extensions = dir / (name + ".ext");
    std::string altText;
    for (auto const& n : altNames)
        altText += (altText.empty() ? "" : ",") + n;
    // CA:FALSE and serverAuth make the leaf usable only as a TLS server certificate.
    writeFile(extensions, "subjectAltName=" + altText + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    openssl({ "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", pair.key.string(),
              "-out", request.string(), "-subj", "/CN=" + name });
    // -CAcreateserial creates the serial file beside the CA on the first issue and reuses it
    // afterwards.
    openssl({ "x509", "-req", "-in", request.string(), "-CA", ca.string(), "-CAkey", caKey.string(),
              "-CAcreateserial", "-out", pair.certificate.string(), "-days", "2", "-extfile", extensions.string() });
    return pair;
}

TestCertificates::Pair TestCertificates::untrusted(std::string const& name) const
{
    auto const other = dir / ("untrusted-" + name);
    fs::create_directories(other);
    TestCertificates stranger(other);
    return stranger.issue(name, { "IP:127.0.0.1", "DNS:localhost" });
}

TlsServer::TlsServer(fs::path directory, std::vector<Listener> listeners, std::string routesJson, Signing signing)
    : dir(std::move(directory)), log(dir / "requests.log")
{
    auto const script = dir / "server.py";
    auto const config = dir / "server.json";
    auto const ready = dir / "ready";
    writeFile(script, serverScript);
    // Emptied so that lines left by an earlier server in the same directory are not counted.
    writeFile(log, "");
    std::string listenersJson;
    // One object per listener, e.g. port 8443 gives {"port":8443,"certificate":"…","key":"…"},
    // separated by commas.
    for (auto const& l : listeners)
        listenersJson += (listenersJson.empty() ? "" : ",") + std::string("{\"port\":") + std::to_string(l.port)
                         + ",\"certificate\":" + jsonQuoted(l.certificate.certificate.string())
                         + ",\"key\":" + jsonQuoted(l.certificate.key.string()) + "}";
    // routesJson is inserted verbatim and must be a JSON object mapping request paths to route
    // settings. The script writes public-key only when signing is set up.
    writeFile(config, "{\"routes\":" + routesJson + ",\"log\":" + jsonQuoted(log.string()) + ",\"ready\":"
                          + jsonQuoted(ready.string()) + ",\"listeners\":[" + listenersJson + "]"
                          + ",\"signingSeed\":" + jsonQuoted(signing.seedHex) + ",\"signingKeyId\":"
                          + jsonQuoted(signing.keyId) + ",\"publicKeyFile\":" + jsonQuoted((dir / "public-key").string())
                          + "}");

    // The server's stdout and stderr are appended here, and the startup failure message quotes
    // this file.
    auto const errors = dir / "server.errors";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::string const python = "/usr/bin/python3";
    std::string const scriptPath = script.string();
    std::string const configPath = config.string();
    // argv points into the local strings above, which outlive the posix_spawn call.
    char* argv[] = { const_cast<char*>(python.c_str()), const_cast<char*>(scriptPath.c_str()),
                     const_cast<char*>(configPath.c_str()), nullptr };
    auto const spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start the TLS server");

    // The script creates ready only after every listener is wrapped in TLS and serving. It is
    // polled every 20 ms for up to 60 s.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (! fs::exists(ready))
    {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
        {
            // Already reaped by the WNOHANG wait, so -1 keeps the destructor from signalling a pid
            // that may be reused.
            pid = -1;
            throw std::runtime_error("TLS server ended: " + readFile(errors));
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("TLS server did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TlsServer::~TlsServer()
{
    // The script never exits on its own, so it is killed outright and then reaped.
    if (pid > 0)
    {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

// Each nonblank line is one JSON object for one request, in the order requests were logged.
std::vector<std::string> TlsServer::requests() const
{
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (! line.empty())
            lines.push_back(line);
    return lines;
}

void TlsServer::clearRequests() const
{
    // The script reopens the log in append mode for every entry, so after truncation new entries
    // start at the beginning.
    writeFile(log, "");
}

// Polls every 10 ms for up to 10 s. The count is over the whole log, so clearRequests first to
// count from zero.
bool TlsServer::waitForRequests(std::size_t count) const
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (requests().size() < count)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string TlsServer::publicKeyHex() const
{
    std::error_code error;
    // Empty when the server was started without signing, since the file is then never written.
    return fs::exists(dir / "public-key", error) ? readFile(dir / "public-key") : std::string();
}

std::string enterPrivateNetworkTrusting(fs::path const& caFile)
{
    // CLONE_NEWNET together with the new mount namespace: the new network has only a loopback
    // interface, and it starts down.
    if (auto const problem = enterPrivateMountNamespace(CLONE_NEWNET); ! problem.empty())
        return problem;

    // The flag ioctls need some socket to act through; a datagram socket is enough.
    auto const fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "no socket for the loopback interface";
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read, IFF_UP is ORed in and they are written back. The comma operator makes
    // the second ioctl run only after the first succeeds.
    bool const up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0
                    && (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    ::close(fd);
    if (! up)
        return "cannot bring the loopback interface up";

    // An earlier world of this process may have left its CA bound here, and its
    // file is gone with its directory: a path through that mount no longer
    // resolves, so it is taken off first (in this private namespace only).
    ::umount2("/etc/ssl/certs/ca-certificates.crt", MNT_DETACH);
    // Clients that use the default bundle path then trust this CA file alone. The target must
    // already exist as a file for the bind to succeed.
    if (::mount(caFile.c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND, nullptr) != 0)
        return std::string("binding the test CA failed: ") + std::strerror(errno);
    return {};
}

}
