export declare const BUILD_SETTINGS: readonly string[];
export declare function buildDefines(env?: Record<string, string | undefined>): Record<string, string>;
