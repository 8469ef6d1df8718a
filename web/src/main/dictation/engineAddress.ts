// Where the access token may go: the engine's address rules.

function isLoopbackHost(hostname: string): boolean {
  const host = hostname.toLowerCase();
  if (host === "localhost" || host === "[::1]" || host === "::1") return true;
  return /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

/**
 * The access token only ever goes to a wss: address. A plain ws: address is
 * accepted for this computer alone, and only while the developer engine card
 * is on.
 */
export function engineAddressAllowed(url: string, insecureLocalAllowed: boolean): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol === "wss:") return true;
  return parsed.protocol === "ws:" && insecureLocalAllowed && isLoopbackHost(parsed.hostname);
}

export function engineSocketAddress(url: string, token: string): string {
  return `${url.replace(/\/+$/, "")}/?token=${encodeURIComponent(token)}`;
}
