export declare const BUILD_SETTINGS: readonly string[];
export declare function buildDefines(env?: Record<string, string | undefined>): Record<string, string>;
export declare const BROWSER_TARGET: readonly string[];
export declare function shippedCodeOptions(options?: { env?: Record<string, string | undefined>; node?: string }): {
  target: string[];
  supported?: Record<string, boolean>;
  define: Record<string, string>;
  minify: boolean;
  legalComments: "none";
};
