export declare const WORDMARK_SIZE: { readonly width: number; readonly height: number };
export declare const WORDMARK_COLORS: { readonly cream: [number, number, number]; readonly ink: [number, number, number] };
export declare function encodePng(width: number, height: number, rgba: Buffer): Buffer;
export declare function drawWordmark(color: readonly [number, number, number], options?: { stroke?: number; margin?: number }): Buffer;
