/** What the shell injects before any script of the page runs. Only core/bridge.js uses it. */
declare var tavrinShell: {
  invoke(command: string, args?: object, options?: { headers?: Record<string, string> }): Promise<any>;
  listen(event: string, handler: (payload: any) => void): () => void;
  assetUrl(path: string): string;
  channel(onMessage: (bytes: ArrayBuffer) => void): object;
};

/** The settings that ui/CMakeLists.txt hands to ui/build.js. */
declare const BUILD_SETTINGS: Record<string, string>;

/** Sounds that the bundler carries as files: the import is their address. */
declare module '*.wav' {
  const url: string;
  export default url;
}
