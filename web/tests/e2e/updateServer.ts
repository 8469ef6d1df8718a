// A test's own update server: an https server on 127.0.0.1 with a
// certificate made by openssl for the test, publishing one update whose
// installer Debian's minisign signed as a release is signed (the file named
// `Mirevo-<version>-setup.exe`, minisign's own trusted comment naming it),
// and the environment that points the running binary's updater at it
// (docs/page-protocol.md, "Test hooks").

import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { REPO_DIR } from "./harness";

/** What the installer's address serves: the release, or the older release the kit signed, with its own signature. */
export type Served = "release" | "older release";

export interface UpdateServer {
  server: Server;
  /** The installer's bytes, as the manifest publishes them. */
  installer: Buffer;
  /** The simulated desktop's temporary folder, where the download lands. */
  downloads: string;
  /** The backend's environment for this server. */
  env: Record<string, string>;
  /** From now on the manifest and the installer's address serve `what`, still under the release's name. */
  serve(what: Served): void;
  close(): void;
}

/** Publishes `version` (with `notes`) from a server of its own, its files under `dir`. */
export async function startUpdateServer(dir: string, version: string, notes: string): Promise<UpdateServer> {
  const kit = join(dir, "kit");
  const downloads = join(dir, "downloads");
  execFileSync("sh", [join(REPO_DIR, "tests/updates/make-minisign-kit.sh"), kit, version]);
  mkdirSync(downloads, { recursive: true });
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
    "-keyout", join(dir, "key.pem"), "-out", join(dir, "certificate.pem"),
  ], { stdio: "ignore" });
  const name = `Mirevo-${version}-setup.exe`;
  const files: Record<Served, { bytes: Buffer; signature: string }> = {
    release: { bytes: readFileSync(join(kit, name)), signature: readFileSync(join(kit, "installer.minisig.b64"), "utf8") },
    "older release": {
      bytes: readFileSync(join(kit, "Mirevo-0.1.2000-setup.exe")),
      signature: readFileSync(join(kit, "older.minisig.b64"), "utf8"),
    },
  };
  let served: Served = "release";
  const server: Server = createServer({ key: readFileSync(join(dir, "key.pem")), cert: readFileSync(join(dir, "certificate.pem")) }, (request, response) => {
    const origin = `https://127.0.0.1:${(server.address() as AddressInfo).port}`;
    const file = files[served];
    if (request.url === "/downloads/latest.json") {
      response.setHeader("content-type", "application/json");
      response.end(JSON.stringify({
        version,
        notes,
        pub_date: "2026-12-01T10:00:00Z",
        platforms: { "windows-x86_64": { url: `${origin}/downloads/${name}`, signature: file.signature } },
      }));
    } else if (request.url === `/downloads/${name}`) {
      response.setHeader("content-length", String(file.bytes.length));
      response.end(file.bytes);
    } else {
      response.statusCode = 404;
      response.end("missing");
    }
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const port = (server.address() as AddressInfo).port;
  return {
    server,
    installer: files.release.bytes,
    downloads,
    env: {
      MIREVO_SIM_UPDATE_ENDPOINT: `https://127.0.0.1:${port}/downloads/latest.json`,
      MIREVO_SIM_UPDATE_PUBKEY: readFileSync(join(kit, "key.pub.b64"), "utf8"),
      MIREVO_SIM_UPDATE_CERTIFICATE: join(dir, "certificate.pem"),
      TMPDIR: downloads,
    },
    serve: (what) => {
      served = what;
    },
    close: () => server.close(),
  };
}
