// The type of a value a reply shape (see shapes.js) describes, so that a command's reply is
// written once, as data, and both the type check and the browser tests' fake read it.

export type Shape =
  | 'text'
  | 'number'
  | 'boolean'
  | 'null'
  | 'object'
  | 'unknown'
  | { readonly list: Shape }
  | { readonly orNull: Shape }
  | { readonly optional: Shape }
  | { readonly record: { readonly [field: string]: Shape } };

type Required<R> = {
  -readonly [K in keyof R as R[K] extends { optional: unknown } ? never : K]: Value<R[K]>;
};
type Optional<R> = {
  -readonly [K in keyof R as R[K] extends { optional: unknown } ? K : never]?: R[K] extends {
    optional: infer I;
  }
    ? Value<I>
    : never;
};

export type Value<S> = S extends 'text'
  ? string
  : S extends 'number'
    ? number
    : S extends 'boolean'
      ? boolean
      : S extends 'null'
        ? null
        : S extends 'object'
          ? Record<string, any>
          : S extends { list: infer I }
            ? Value<I>[]
            : S extends { orNull: infer I }
              ? Value<I> | null
              : S extends { record: infer R }
                ? Required<R> & Optional<R>
                : unknown;
