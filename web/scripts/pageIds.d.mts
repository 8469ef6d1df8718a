export declare function pageIdsModule(html: string): string;
export declare function writePageIds(): string;
